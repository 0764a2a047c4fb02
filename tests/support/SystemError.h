#pragma once

#include <QString>

#include <cstring>

// The system's own text for an error number, in whatever language the machine speaks: what
// the program shows for that error, so that a test never depends on the language.
inline QString systemError(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}
