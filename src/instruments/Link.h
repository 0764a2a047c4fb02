#pragma once

#include <QByteArray>

class SerialLine;
class Platform;

// How a command ends on the wire: DVM commands (and "PV 140") with CR LF, supply
// commands with CR alone.
enum class Ending { Cr, CrLf };

struct Command {
    QByteArray text;
    Ending ending = Ending::CrLf;
    bool operator==(const Command&) const = default;
};

// The serial line together with the blocking sleeps that pace every command.
class Link {
public:
    Link(SerialLine& line, Platform& platform) : line_(line), platform_(platform) {}

    SerialLine& line() { return line_; }
    Platform& platform() { return platform_; }

    // One write of the command and its ending. False when the line refused it.
    bool send(const Command& command);
    // The command, then the fixed wait, which is kept even when the write failed.
    bool sendAndWait(const Command& command, int waitMs);
    void wait(int ms);

    static QByteArray bytes(const Command& command);

private:
    SerialLine& line_;
    Platform& platform_;
};
