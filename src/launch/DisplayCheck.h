#pragma once

#include <QString>

#include <optional>

// Whether a program can open its window, said plainly. Qt ends a program with a window that
// finds no display itself, inside the application object's constructor: a few lines meant for
// developers, then SIGABRT (status 134). An operator who started it over ssh, or from a
// script, gets one line instead, saying why and how to run it, and status 1
// (ExitCannotStart).
namespace DisplayCheck {

inline constexpr int ExitCannotStart = 1;

// Before the application object: no platform named (QT_QPA_PLATFORM) and no display either
// (DISPLAY, WAYLAND_DISPLAY) gives the line to say; a window can be tried otherwise.
std::optional<QString> missing(const QString& programName);

// Around the application object's construction: a display named but out of reach (an X
// server that has gone, ssh without -X) ends the program with the same kind of line and
// ExitCannotStart, in place of Qt's abort. Qt's own messages of the construction are held
// back while it lasts and passed on once a window can be opened.
class PlatformWatch {
public:
    explicit PlatformWatch(const QString& programName);
    ~PlatformWatch();
    PlatformWatch(const PlatformWatch&) = delete;
    PlatformWatch& operator=(const PlatformWatch&) = delete;
};

} // namespace DisplayCheck
