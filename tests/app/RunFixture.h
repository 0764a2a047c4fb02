#pragma once

#include "release/current/CurrentRelease.h"
#include "support/WindowRig.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

// The real main window of the current release, off-screen in virtual time, on a scripted
// line, in a fresh program folder: the window rig under the names the tests use.
class WindowFixture : public ::testing::Test {
protected:
    // Builds the window and runs its first activation.
    void start() { rig.open(line); }

    CurrentRelease release;
    WindowRig rig{release};
    ProgramFolder& folder = rig.folder;
    VirtualPlatform& platform = rig.platform;
    ScriptedLine& line = rig.scripted();
    Module1& module = rig.module;
    std::unique_ptr<frmMain>& w = rig.w;
};

// The main window on a scripted DVM: "*IDN?" answered from the given try on, "READ?" with
// the value of the selected channel.
class RunFixture : public WindowFixture {
protected:
    void SetUp() override {
        folder.write("LampCal.ini", "\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.79\r\n");
        folder.write("Resistor.txt", "\"Current\",0.3\r\n\"A\",\"0.1\"\r\n");
        line.responder = [this](const QByteArray& command) -> QByteArray {
            if (command == "*IDN?")
                return ++idnTries >= idnFromTry ? "HEWLETT-PACKARD,TS-2000,0,1.0\r\n" : "";
            if (command.startsWith("CONF:VOLT:DC"))
                channel = command.endsWith("(@FRON1)") ? 1 : 2;
            if (command == "READ?")
                return channel == 1 ? lampReply : shuntReply;
            return {};
        };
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

    int idnTries = 0;
    int idnFromTry = 1;
    int channel = 0;
    QByteArray lampReply = "+9.85000000E+01\r\n";
    QByteArray shuntReply = "+7.90000000E-01\r\n";
};
