#pragma once

#include "safety/RunGuard.h"
#include "safety/RunJournal.h"

#include <QList>

// A guard that only keeps what the window told it, for tests to read.
class RecordingGuard : public RunGuard {
public:
    QList<RunJournal> watched; // every journal, in order
    int releases = 0;

    void watch(const RunJournal& journal) override { watched.append(journal); }
    void release() override { ++releases; }
};
