/*
 * Plays the voltmeter for a ScriptedLine: serve() installs operator() as the line's responder, a
 * CONF command sets the channel and restarts the reading count, and "READ?" then answers from that
 * state.
 */
#include "support/ScriptedDvm.h"

#include "support/ScriptedLine.h"

#include <cstdio>

const QByteArray ScriptedDvm::Identification = "HEWLETT-PACKARD,TEST-DVM,0,1.0\r\n";

QByteArray ScriptedDvm::reply(double volts) {
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%+.8E\r\n", volts);
    return QByteArray(text, n);
}

QByteArray ScriptedDvm::operator()(const QByteArray& command) {
    if (command.startsWith("CONF:VOLT:DC 120,")) {
        channel = 1;
        reading = 0;
        ++pass;
    } else if (command.startsWith("CONF:VOLT:DC 10,")) {
        channel = 2;
        reading = 0;
    } else if (command == "*IDN?") {
        // Unanswered tries count too: with idnFromTry 3, the first two return nothing and the
        // third the identification.
        return ++idnTries >= idnFromTry ? Identification : QByteArray();
    } else if (command == "READ?") {
        ++reading;
        if (special) {
            if (const std::optional<QByteArray> r = special(pass, channel, reading))
                return *r;
        }
        return reply(channel == 1 ? lamp(pass) : shunt(pass));
    }
    return {};
}

void ScriptedDvm::serve(ScriptedLine& line) {
    // The line keeps a pointer to this object, so it must stay in place while the line is written
    // to.
    line.responder = [this](const QByteArray& command) { return (*this)(command); };
}
