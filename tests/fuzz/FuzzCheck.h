#pragma once

#include <QString>

#include <cstdio>
#include <cstdlib>

// A broken property ends the run the way a crash does, so that libFuzzer keeps the input
// that shows it and the corpus replay in ./test fails on it.
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__,               \
                         qPrintable(QString(what)));                                               \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
