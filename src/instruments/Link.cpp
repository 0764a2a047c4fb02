/*
 * Sends commands with their line endings and paces them with blocking sleeps; text and ending go
 * out in a single write, so nothing comes between them.
 */
#include "instruments/Link.h"

#include "instruments/SerialLine.h"
#include "platform/Platform.h"

QByteArray Link::bytes(const Command& command) {
    return command.text + (command.ending == Ending::CrLf ? QByteArray("\r\n") : QByteArray("\r"));
}

bool Link::send(const Command& command) {
    return line_.write(bytes(command));
}

bool Link::sendAndWait(const Command& command, int waitMs) {
    const bool ok = send(command);
    platform_.sleepMs(waitMs);
    return ok;
}

void Link::wait(int ms) {
    platform_.sleepMs(ms);
}
