#pragma once

#include "release/current/CurrentRelease.h"
#include "support/RigFixture.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

// The real main window of the current release, off-screen in virtual time, on a scripted
// line, in a fresh program folder.
using WindowFixture = WindowTest<CurrentRelease>;

// ... on the scripted DVM, with a register for 0.3 A and the calibrated voltage 0.79 V (a
// short ramp to a shunt voltage the scripted DVM reads).
class RunFixture : public WindowFixture {
protected:
    void SetUp() override {
        const WindowRig::Files files = WindowRig::oneSystem("0.3", "0.79");
        folder.write("LampCal.ini", files.settings);
        folder.write("Resistor.txt", files.shuntRegister);
        dvm.lamp = [](int) { return 98.5; };
        dvm.serve(line);
    }
    void answerNames(const QString& lamp = QStringLiteral("L123"),
                     const QString& number = QStringLiteral("071")) {
        platform.expectInput("Please Enter Lamp Name", lamp);
        platform.expectInput("Please Enter The Instrumnet's Number i.e. 071 ", number);
    }
    // Confirms "Turn Lamp Off" at the first event processing after `ms` at which the button
    // can be clicked.
    void stopAt(qint64 ms) { rig.stopAt(ms); }
    // The writes as "ms text", line ends shown as <CR> and <LF>.
    QStringList wire(int from = 0, int count = -1) const {
        QStringList out;
        const auto& all = line.written();
        const int end = count < 0 ? int(all.size()) : std::min<int>(all.size(), from + count);
        for (int i = from; i < end; ++i)
            out << QString::number(all[i].ms) + u' ' + ScriptedLine::shown(all[i].bytes);
        return out;
    }
};
