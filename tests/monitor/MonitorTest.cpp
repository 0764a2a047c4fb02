/*
 * Runs Monitor against a scripted line and meter on virtual time and checks what leaves on the
 * line, what lands in the run file and lamp log, and what the panel, plot, status bar and controls
 * show. A test shapes the meter's readings by pass, then calls run() with the pass in which the
 * stop is confirmed; that pass is still completed. Checks made while measuring hang on atPass,
 * which fires at a pass's first reading, so the results of pass n are looked at when pass n + 1
 * begins.
 */
#include "MonitorRig.h"
#include "common/NumberFormat.h"
#include "platform/Surface.h"
#include "release/classic/ClassicRelease.h"
#include "release/current/CurrentRelease.h"
#include "support/Pixels.h"
#include "support/SystemError.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <cerrno>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

const QString Header =
    QStringLiteral("\"Date\",\"Time\",\"AvgLampVoltage\",\"CalShuntVoltage\",\"AvgShuntVoltage\","
                   "\"Percent Difference\"");

// Keeps order and duplicates, so the size of the result counts commands, such as the ramp's steps
// or a pass's corrections.
QStringList startingWith(const QStringList& texts, const QString& prefix) {
    QStringList out;
    for (const QString& t : texts)
        if (t.startsWith(prefix))
            out << t;
    return out;
}

// Whether the point of width 3 drawn around (x, y) shows `colour`: a guide line drawn by a
// later pass may have covered one of its rows.
bool pointAt(const QImage& image, double x, double y, const QColor& colour) {
    // Nine pixels are tried and those off the image are skipped, so a point on an edge still
    // counts. floor keeps a coordinate just below 0 outside: -0.5 gives -1, where a plain cast
    // gives 0.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint p(int(std::floor(x)) + dx, int(std::floor(y)) + dy);
            if (image.rect().contains(p) && image.pixelColor(p) == colour)
                return true;
        }
    return false;
}

QList<QPoint> pixelsOf(const QImage& image, const QColor& colour) {
    QList<QPoint> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                out << QPoint(x, y);
    return out;
}

// `x` must lie inside the image. Outside it Qt returns an invalid colour, which matches nothing,
// and a check that a colour is absent would pass without having looked.
bool colourInColumn(const QImage& image, int x, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        if (image.pixelColor(x, y) == colour)
            return true;
    return false;
}

const QColor Red(255, 0, 0);
const QColor Blue(0, 0, 255);

// --- wire level ---

TEST(MonitorWire, RampsUpInSinglePrecisionStepsToTheTarget) {
    // `steps` is the target divided by 0.15 A, rounded up: 7.9 / 0.15 = 52.7 gives 53, the last
    // step being cut short at the target. `last` holds the ramp's final commands.
    struct Case {
        const char* current;
        int steps;
        QStringList last;
    };
    // Adding up 0.15 in single precision drifts, so step 52 of the first ramp is sent as 7.800004
    // instead of 7.8, while the last command carries the exact target.
    const Case cases[] = {
        {"7.9", 53, {"PC 7.800004<CR>", "PC 7.9<CR>"}},
        {"8", 54, {"PC 8<CR>"}},
        {"8.3", 56, {"PC 8.3<CR>"}}, // the highest current the lamp takes
    };
    for (const Case& c : cases) {
        CurrentRelease release;
        MonitorRig rig(release, "\"Current\"," + QByteArray(c.current) + "\r\n\"A\",\"0.1\"\r\n",
                       "0.79");
        bool controlsChecked = false;
        // The controls are looked at once, while the run is going. The flag is checked after the
        // run, because these checks would count as passed if no pass ever came.
        rig.atPass = [&](int) {
            if (controlsChecked)
                return;
            controlsChecked = true;
            EXPECT_FALSE(rig.w->mnuComm()->isEnabled());
            EXPECT_FALSE(rig.w->mnuSystem()->isEnabled());
            EXPECT_FALSE(rig.w->cmdStart()->isEnabled());
            EXPECT_TRUE(rig.w->cmdQuit()->isEnabled());
        };
        rig.run(1);
        EXPECT_TRUE(controlsChecked);

        const QStringList cmds = rig.commands();
        const QList<qint64> t = rig.times();
        ASSERT_GT(cmds.size(), c.steps + 3) << c.current;
        EXPECT_EQ(cmds[0], "PV 140<CR><LF>");
        EXPECT_EQ(t[0], 0);
        const QStringList ramp = cmds.mid(1, c.steps);
        // The slice holds the voltage command, the ramp and the *CLS after it, so one step too
        // many or too few changes the count.
        EXPECT_EQ(startingWith(cmds.mid(0, c.steps + 2), "PC ").size(), c.steps) << c.current;
        EXPECT_EQ(ramp.mid(0, 3), (QStringList{"PC 0.15<CR>", "PC 0.3<CR>", "PC 0.45<CR>"}));
        EXPECT_EQ(ramp.mid(c.steps - c.last.size()), c.last) << c.current;
        // Steps stand 400 ms apart, the first 200 ms after the voltage. For 7.9 A the last goes
        // out at 200 + 400 x 52 = 21000 ms, *CLS at 21400 and the first selection at 21800.
        for (int i = 0; i < c.steps; ++i)
            EXPECT_EQ(t[1 + i], 200 + 400 * i) << c.current << " step " << i;
        EXPECT_EQ(cmds[1 + c.steps], "*CLS<CR><LF>");
        EXPECT_EQ(t[1 + c.steps], 200 + 400 * c.steps);
        EXPECT_TRUE(cmds[2 + c.steps].startsWith("CONF:VOLT:DC 120,"));
        EXPECT_EQ(t[2 + c.steps], 200 + 400 * c.steps + 400);
    }
}

TEST(MonitorWire, APassAndACorrectionWithTheirWaits) {
    CurrentRelease release;
    MonitorRig rig(release);
    // Pass 2 reads 0.1 mV low: 1.5 x the current error of 1 mA is added.
    rig.dvm.shunt = [](int pass) { return pass == 2 ? 0.7899 : 0.79; };
    // Taken at pass 3's first reading: after pass 2's correction and before pass 3 could make one
    // of its own.
    float currentInPass3 = 0;
    rig.atPass = [&](int pass) {
        if (pass == 3)
            currentInPass3 = rig.w->state().SupplyCurrent;
    };
    rig.run(3);

    struct Step {
        const char* text;
        qint64 at; // from the pass's first command
    };
    // Each channel is read five times, 600 ms apart, the first 200 ms after its selection. The
    // last shunt reading at 5800 ms is followed by 600 ms too, which puts the next command at
    // 6400.
    const Step readings[] = {{"CONF:VOLT:DC 120,0.0001,(@FRON1)<CR><LF>", 0},
                             {"READ?<CR><LF>", 200},
                             {"READ?<CR><LF>", 800},
                             {"READ?<CR><LF>", 1400},
                             {"READ?<CR><LF>", 2000},
                             {"READ?<CR><LF>", 2600},
                             {"CONF:VOLT:DC 10,0.00001,(@FRON2)<CR><LF>", 3200},
                             {"READ?<CR><LF>", 3400},
                             {"READ?<CR><LF>", 4000},
                             {"READ?<CR><LF>", 4600},
                             {"READ?<CR><LF>", 5200},
                             {"READ?<CR><LF>", 5800}};
    // Finds the pass by counting lamp-voltage selections, then compares each command's text and
    // time. `tail` is what follows the readings and `length` the time to the next pass's first
    // command, so the pass must not be the run's last.
    auto check = [&](int pass, const QList<Step>& tail, qint64 length) {
        const QStringList all = rig.commands();
        const QList<qint64> times = rig.times();
        QList<Step> steps(std::begin(readings), std::end(readings));
        steps += tail;
        qsizetype start = -1;
        int seen = 0;
        for (qsizetype i = 0; i < all.size() && start < 0; ++i)
            if (all[i].startsWith("CONF:VOLT:DC 120,") && ++seen == pass)
                start = i;
        ASSERT_GE(start, 0) << "pass " << pass;
        ASSERT_GT(all.size(), start + steps.size()) << "pass " << pass;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(all[start + i], QString::fromLatin1(steps[i].text)) << "pass " << pass;
            EXPECT_EQ(times[start + i] - times[start], steps[i].at)
                << "pass " << pass << ", " << steps[i].text;
        }
        // The next pass begins after the last wait.
        EXPECT_EQ(times[start + steps.size()] - times[start], length) << "pass " << pass;
    };
    // Without a correction *CLS goes out at 6400 ms. A correction takes that place and moves *CLS
    // and the end of the pass back by 200 ms.
    check(1, {{"*CLS<CR><LF>", 6400}}, 6600);
    check(2, {{"PC 7.9015<CR>", 6400}, {"*CLS<CR><LF>", 6600}}, 6800);
    // 0.7899 V over 0.1 ohm is 7.899 A, so 7.9 + 1.5 x 0.001 = 7.9015. The tolerance leaves room
    // for single precision, whose steps near 7.9 are about 0.0000005.
    EXPECT_NEAR(currentInPass3, 7.9015, 2e-6);
    EXPECT_EQ(NumberText::plainSingle(currentInPass3), "7.9015");
}

// --- regulation on readings that failed or cannot be right ---

TEST(MonitorRegulation, NoCorrectionFromAFailedOrStrayReading) {
    // Pass 2 is the one under test. The current is taken as pass 3 starts, so it shows whether
    // pass 2 moved it, and the record must hold pass 2's mean whether or not a correction came of
    // it.
    struct Case {
        const char* name;
        std::function<void(MonitorRig&)> arrange;
        int correctionsInPass2;
        double currentInPass3;
        const char* shuntInRecord2; // the pass is recorded as measured all the same
    };
    // In the third case 0.8137 V is 0.79 x 1.03: the readings succeed and are recorded, yet the
    // current stays at 7.9 A.
    const Case cases[] = {
        {"a trustworthy low reading",
         [](MonitorRig& r) { r.dvm.shunt = [](int pass) { return pass == 2 ? 0.7899 : 0.79; }; }, 1,
         7.9015, "0.789900"},
        {"an empty reply among readings that average 0.1 mV low",
         [](MonitorRig& r) {
             // The empty reply counts as 0 in a mean still taken over five: four readings of
             // 0.987375 V make 3.9495, and a fifth of that is 0.7899. The mean alone would ask for
             // a correction; the failed reading has to prevent it.
             r.dvm.shunt = [](int pass) { return pass == 2 ? 0.7899 * 5 / 4 : 0.79; };
             r.dvm.special = [](int pass, int channel, int reading) -> std::optional<QByteArray> {
                 if (pass == 2 && channel == 2 && reading == 3)
                     return QByteArray();
                 return std::nullopt;
             };
         },
         0, 7.9, "0.789900"},
        {"a reading 3 % off",
         [](MonitorRig& r) { r.dvm.shunt = [](int pass) { return pass == 2 ? 0.8137 : 0.79; }; }, 0,
         7.9, "0.813700"},
        // The supply may never have received it: the current stays at what it last did.
        {"a correction whose write fails",
         [](MonitorRig& r) {
             r.dvm.shunt = [](int pass) { return pass == 2 ? 0.7899 : 0.79; };
             // A refused command does not appear among the written ones, hence 0 corrections
             // although the mean asks for one.
             r.line.refuseWrite = [](const QByteArray& bytes) {
                 return bytes.startsWith("PC 7.9015");
             };
         },
         0, 7.9, "0.789900"},
        {"a line that dies in the lamp reading, leaving pass 1's low shunt mean",
         [](MonitorRig& r) {
             // Pass 1's low mean rightly raises the current to 7.9015 A. Pass 2 records that old
             // mean again, but correcting on it a second time would add another 0.0015 A.
             r.dvm.shunt = [](int pass) { return pass == 1 ? 0.7899 : 0.79; };
             // Both readings of pass 2 end early; the line is back for pass 3. A dead line's
             // readings still let the window's events run where they would have been: the
             // lamp reading's three left and the shunt reading's five, then pass 3's first.
             r.duringEvents = [&r, killed = false, since = 0]() mutable {
                 if (r.line.dead) {
                     if (++since == 9)
                         r.line.dead = false;
                 } else if (!killed && r.dvm.pass == 2 && r.dvm.reading == 1) {
                     // `killed` stays set once the line is back, so the line dies only once in the
                     // run.
                     killed = true;
                     r.line.dead = true;
                 }
             };
         },
         0, 7.9015, "0.789900"},
    };
    for (const Case& c : cases) {
        CurrentRelease release;
        MonitorRig rig(release);
        c.arrange(rig);
        // -1 makes the check below fail if pass 3 never starts.
        float currentInPass3 = -1;
        rig.atPass = [&](int pass) {
            if (pass == 3)
                currentInPass3 = rig.w->state().SupplyCurrent;
        };
        rig.run(3);
        EXPECT_EQ(startingWith(rig.passCommands(2), "PC ").size(), c.correctionsInPass2) << c.name;
        EXPECT_NEAR(currentInPass3, c.currentInPass3, 2e-6) << c.name;
        const QStringList lines = rig.runFileLines();
        ASSERT_EQ(lines.size(), 4) << c.name;
        EXPECT_TRUE(lines[2].contains(QStringLiteral(",\"%1\",").arg(c.shuntInRecord2)))
            << c.name << ": " << lines[2].toStdString();
    }
}

// --- the course of a run ---

TEST(MonitorRun, AStopDuringAPassLetsItFinishThenRampsDown) {
    CurrentRelease release;
    MonitorRig rig(release);
    QString elapsedAtStop;
    rig.atPass = [&](int pass) {
        // At pass 3's first reading the state still shows the time as pass 2 left it, which the
        // log is expected to repeat.
        if (pass == 3)
            elapsedAtStop = rig.w->state().ElapsedText;
    };
    rig.run(3);

    // Pass 3 was recorded, printed and plotted after the stop was confirmed.
    EXPECT_EQ(rig.runFileLines().size(), 4);
    const QStringList panel = rig.w->Picture1().lines();
    ASSERT_EQ(panel.size(), 4);
    EXPECT_TRUE(panel[3].startsWith(" 3 ")) << panel[3].toStdString();
    // The plot's width W stands for 100 passes, so pass 3's point is in column 3 W / 100.
    const double W = rig.w->Picture2().W();
    EXPECT_TRUE(colourInColumn(rig.w->Picture2().image(), int(3 * W / 100), Red));

    // Then the ramp-down, after the pass's last command.
    const QStringList pass3 = rig.passCommands(3);
    // passCommands(3) runs on to the end of the run, as no further lamp-voltage selection follows,
    // so the ramp-down starts right after the last *CLS.
    const qsizetype cls = pass3.lastIndexOf("*CLS<CR><LF>");
    ASSERT_GE(cls, 0);
    const QStringList after = pass3.mid(cls + 1);
    ASSERT_EQ(after.size(), 54); // 53 steps down from 7.9 A, then the voltage
    // 7.9 - 0.15 = 7.75; 52 steps down leave 0.1 A and the 53rd goes to 0. The voltage is switched
    // off only once the current is at 0.
    EXPECT_EQ(after.first(), "PC 7.75<CR>");
    EXPECT_EQ(after.mid(52), (QStringList{"PC 0<CR>", "PV 0<CR>"}));
    EXPECT_FALSE(rig.line.isOpen());
    EXPECT_TRUE(rig.w->cmdStart()->isEnabled());
    EXPECT_FALSE(rig.w->cmdQuit()->isEnabled());
    EXPECT_TRUE(rig.w->mnuComm()->isEnabled());
    EXPECT_TRUE(rig.w->mnuSystem()->isEnabled());
    EXPECT_TRUE(rig.w->state().StopRequested);

    // The lamp test log holds the time the pass before the stop showed.
    const QStringList log = rig.folder.lines("Data/LampInfo.csv");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1], QStringLiteral("\"2012/01/23\",\"L1\",\"%1\"").arg(elapsedAtStop));
    // The clock starts at pass 1's record and the time shown is rounded to the nearest second, so
    // 6.6 s reads as 7.
    EXPECT_EQ(elapsedAtStop, "00:00:07"); // pass 2 ended 6.6 s after pass 1's record
}

TEST(MonitorRun, AFailureBeforeTheFirstRecordRampsDownThenSaysWhy) {
    struct Case {
        const char* name;
        QByteArray reg; // null: no register
        int goodWrites; // writes the line takes (-1: all)
        const char* cause;
        QStringList commands;
    };
    // With no usable target the current is never raised, so voltage off follows voltage on
    // directly.
    const QStringList off{"PV 140<CR><LF>", "PV 0<CR>"};
    // A limit of 11 writes lets through the voltage and ten steps, so the step to 1.65 A fails. 53
    // + 3 + 4 covers the voltage, 53 steps, *CLS, the lamp selection and four reading requests, so
    // the fifth request fails.
    const Case cases[] = {
        {"no register", QByteArray(), -1, "Resistor.txt does not exist.", off},
        {"an empty register", "", -1, "Resistor.txt is empty.", off},
        {"a current that is no number", "\"Current\",\"abc\"\r\n", -1, "holds no target current",
         off},
        {"a current of 0", "\"Current\",0\r\n\"A\",\"0.1\"\r\n", -1, "is 0 A", off},
        {"a current of 9", "\"Current\",9\r\n\"A\",\"0.1\"\r\n", -1, "is 9 A", off},
        {"a line that fails in the ramp", MonitorRig::Register79, 11,
         "failed as the current was raised to 1.65 A",
         QStringList{"PV 140<CR><LF>"} +
             QStringList{"PC 0.15<CR>", "PC 0.3<CR>", "PC 0.45<CR>", "PC 0.6<CR>", "PC 0.75<CR>",
                         "PC 0.9<CR>", "PC 1.05<CR>", "PC 1.2<CR>", "PC 1.35<CR>", "PC 1.5<CR>"}},
        {"a line that fails in the first pass",
         MonitorRig::Register79,
         53 + 3 + 4,
         "failed during the first readings",
         {}},
    };
    for (const Case& c : cases) {
        CurrentRelease release;
        MonitorRig rig(release, c.reg);
        // The limit counts every write the line has seen, so those made before the run are added.
        if (c.goodWrites >= 0)
            rig.line.failWritesAfter = static_cast<int>(rig.line.written().size()) + c.goodWrites;
        QString message;
        // These checks sit in the responder because the order matters: after the run they could
        // not tell a ramp-down before the message from one after it.
        rig.platform.setMessageResponder([&](const QString& text) {
            // By the time the operator reads why, the lamp has been ramped down.
            message = text;
            EXPECT_FALSE(rig.line.isOpen()) << c.name;
            EXPECT_EQ(rig.w->state().SupplyCurrent, 0.0f) << c.name;
            EXPECT_TRUE(rig.w->state().StopRequested) << c.name;
            return Platform::Button::Ok;
        });
        rig.run(0);

        EXPECT_TRUE(message.contains(QString::fromLatin1(c.cause)))
            << c.name << ": " << message.toStdString();
        EXPECT_EQ(rig.platform.messageTexts().size(), 1) << c.name;
        // An empty list means the commands are not compared, as in the first-pass case.
        if (!c.commands.isEmpty()) {
            EXPECT_EQ(rig.commands(), c.commands) << c.name;
        }
        EXPECT_TRUE(rig.w->cmdStart()->isEnabled()) << c.name;
        EXPECT_FALSE(rig.w->cmdQuit()->isEnabled()) << c.name;
        EXPECT_TRUE(rig.w->mnuComm()->isEnabled()) << c.name;
        EXPECT_TRUE(rig.w->mnuSystem()->isEnabled()) << c.name;
        // The run file comes with the first record, so a run that ends before one leaves no file
        // behind.
        EXPECT_FALSE(rig.folder.exists(rig.runFile())) << c.name;
    }
}

// --- run file ---

TEST(MonitorRunFile, OneHeaderThenARecordPerPassOverTwoRuns) {
    CurrentRelease release;
    MonitorRig rig(release);
    rig.dvm.shunt = [](int pass) { return pass == 2 ? 0.7899 : 0.79; };
    rig.run(3);
    QStringList lines = rig.runFileLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], Header);
    // 21.8 s of ramp, then 6.6 s for the first pass.
    EXPECT_EQ(lines[1], "\"2012/01/23\",\"10:00:28\",\"96.5000\",0.79,\"0.790000\",\"0.0000\"");
    EXPECT_TRUE(lines[2].endsWith(",\"0.789900\",\"-0.0127\"")) << lines[2].toStdString();

    // A second run under the same name goes on under the first run's header.
    rig.run(rig.dvm.pass + 2);
    lines = rig.runFileLines();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines.count(Header), 1);
    EXPECT_EQ(lines[0], Header);
}

TEST(MonitorRunFile, RecordsThatCannotBeWrittenShowInTheStatusBarUntilOneIs) {
    // `before` puts the obstacle in place and `atPass2` clears it, except in the last case, where
    // the trouble itself arises at pass 2.
    struct Case {
        const char* name;
        std::function<void(ProgramFolder&, const QString& runFile)> before; // the run
        std::function<void(ProgramFolder&, const QString& runFile)> atPass2;
        QString statusAfterPass1;
        int lines; // in the run file at the end of three passes
    };
    const Case cases[] = {
        {"a folder of the run file's name",
         [](ProgramFolder& f, const QString& run) { QDir().mkpath(f.file(run)); },
         [](ProgramFolder& f, const QString& run) { QDir(f.file(run)).removeRecursively(); },
         QStringLiteral("Time Elapsed: 00:00:00 \u2014 run file not written: ") +
             systemError(EISDIR),
         3},
        {"a full disk",
         [](ProgramFolder& f, const QString& run) {
             // /dev/full opens normally but fails writes with ENOSPC. Removing the link later
             // leaves the device alone and frees the name for a real file.
             ASSERT_TRUE(QFile::link("/dev/full", f.file(run)));
         },
         [](ProgramFolder& f, const QString& run) { QFile::remove(f.file(run)); },
         QStringLiteral("Time Elapsed: 00:00:00 \u2014 run file not written: ") +
             systemError(ENOSPC),
         3},
        {"a Data folder that vanishes", [](ProgramFolder&, const QString&) {},
         [](ProgramFolder& f, const QString&) { QDir(f.dataFolder()).removeRecursively(); },
         QStringLiteral("Time Elapsed: 00:00:00"), 3},
    };
    for (const Case& c : cases) {
        CurrentRelease release;
        MonitorRig rig(release);
        c.before(rig.folder, rig.runFile());
        QString statusAfterPass1;
        QString elapsedAfterPass1;
        rig.atPass = [&](int pass) {
            if (pass != 2)
                return;
            // The order matters: the status is taken while it still tells of pass 1, then the
            // folder is changed, in time for pass 2's record.
            statusAfterPass1 = rig.w->statusText();
            elapsedAfterPass1 = rig.w->state().ElapsedText;
            c.atPass2(rig.folder, rig.runFile());
        };
        rig.run(3);
        EXPECT_EQ(statusAfterPass1, c.statusAfterPass1) << c.name;
        EXPECT_EQ(elapsedAfterPass1, "00:00:00") << c.name;
        // Passes 2 and 3 went into a new file, and the status bar is clean again: the time and
        // the lamp's warm-up.
        EXPECT_TRUE(rig.w->statusText().startsWith(
            QStringLiteral("Time Elapsed: 00:00:13 \u2014 lamp warming up: voltage drifting ")))
            << rig.w->statusText().toStdString() << c.name;
        const QStringList lines = rig.runFileLines();
        // The header and passes 2 and 3. Pass 1's record is missing in each case: it was never
        // written in the first two and went with the folder in the third.
        ASSERT_EQ(lines.size(), c.lines) << c.name;
        EXPECT_EQ(lines[0], Header) << c.name;
        EXPECT_TRUE(rig.platform.messageTexts().size() == 1) << c.name; // the stop's question
    }
}

// --- text panel and trend plot ---

TEST(MonitorPlot, PointsLabelsAndPanelRowsOfTheFirstPasses) {
    CurrentRelease release;
    MonitorRig rig(release);
    // Pass 20's 118.5 V centres the voltage scale, and the same value in pass 21 puts the first
    // blue point in its middle. A scale taken from a pass at 118.3 V would show in the labels.
    rig.dvm.lamp = [](int pass) { return pass == 20 || pass == 21 ? 118.5 : 118.3; };
    rig.dvm.shunt = [](int pass) {
        switch (pass) {
        case 13:
            return 0.7899; // -0.0127 %
        case 15:
            return 0.79 * 1.00004; // +0.004 %: the top edge
        case 16:
            return 0.79 * 0.99996; // -0.004 %: the bottom edge
        case 17:
            return 0.79 * 1.0001; // +0.01 %: above the plot
        default:
            return 0.79;
        }
    };
    Surface& plot = rig.w->Picture2();
    Surface& panel = rig.w->Picture1();
    const double W = plot.W();
    const double H = plot.H();
    const QStringList header{
        "Count         Time          CalShuntVolt  ShuntVolt     LampVolt      "
        "Percent Difference"};
    rig.atPass = [&](int pass) {
        const QImage image = plot.image();
        if (pass == 2) {
            // Pass 1: red at (W/100, H/2) and the four percentage labels, nothing else.
            EXPECT_TRUE(pointAt(image, W / 100, H / 2, Red));
            const QList<Surface::Printed> printed = plot.printed();
            ASSERT_EQ(printed.size(), 4);
            // 0.001 % is a quarter of the half scale of 0.004 %, so its label lies about (H / 2) /
            // 4 from the middle.
            const struct {
                const char* text;
                double y;
            } labels[] = {{"0.004 %", 0},
                          {"-0.004 %", H - 20},
                          {"0.001 %", H / 2 - (H / 2) / 4 - 5.7},
                          {"-0.001 %", H / 2 + (H / 2) / 4 - 5.5}};
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(printed[i].text, QString::fromLatin1(labels[i].text));
                EXPECT_DOUBLE_EQ(printed[i].at.x(), 0);
                EXPECT_DOUBLE_EQ(printed[i].at.y(), labels[i].y);
            }
        } else if (pass == 12) {
            EXPECT_EQ(panel.lines(), header); // the 11th row cleared the panel
        } else if (pass == 14) {
            // The cleared panel goes on under its header, so rows 1 and 2 belong to passes 12 and
            // 13.
            const QStringList rows = panel.lines();
            ASSERT_EQ(rows.size(), 3);
            EXPECT_EQ(rows[0], header[0]);
            EXPECT_TRUE(rows[1].startsWith(QString(" 12").leftJustified(14)))
                << rows[1].toStdString();
            // Count and time fill two columns of 14 characters each; mid(28) skips them and leaves
            // the time unchecked.
            EXPECT_EQ(rows[2].mid(28), " 0.79         0.789900      118.3000      -0.0127%");
        } else if (pass == 18) {
            EXPECT_EQ(image.pixelColor(int(15 * W / 100), 0), Red);
            EXPECT_EQ(image.pixelColor(int(16 * W / 100), int(H) - 1), Red);
            EXPECT_FALSE(colourInColumn(image, int(17 * W / 100), Red)); // clipped
        } else if (pass == 21) {
            // Pass 20 is finished here and has left neither a blue point nor a voltage label: both
            // begin with pass 21.
            EXPECT_EQ(countColour(image, Blue), 0);
            for (const Surface::Printed& p : plot.printed())
                EXPECT_FALSE(p.text.endsWith(" V")) << p.text.toStdString();
        }
    };
    rig.run(22);

    // Pass 21: the first blue point at 0.21 W, on the scale centred on pass 20's 118.5 V.
    const QImage image = plot.image();
    EXPECT_TRUE(pointAt(image, 0.21 * W, H / 2, Blue));
    QStringList voltLabels;
    for (const Surface::Printed& p : plot.printed()) {
        if (p.text.endsWith(" V")) {
            voltLabels << p.text;
            EXPECT_DOUBLE_EQ(p.at.x(), W - 50);
        }
    }
    // The scale reaches 0.25 V either side of 118.5 V. The pair comes twice because passes 21 and
    // 22 each print it.
    EXPECT_EQ(voltLabels, (QStringList{"118.75 V", "118.25 V", "118.75 V", "118.25 V"}));
}

// --- what differs between the releases inside the monitor ---

struct ReleaseCase {
    const char* name;
    std::function<std::unique_ptr<ReleaseDescription>()> make;
    const char* voltageOn;
    const char* firstStep;
    const char* lampInFile;      // 96.5 V
    QStringList labelsAfterPage; // pass 100 reads 96.7 V
    double blueYAtPage;          // of pass 100 at x = 0
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

class MonitorRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(MonitorRelease, DecimalsCommandsAndPageTurn) {
    const ReleaseCase& c = GetParam();
    const std::unique_ptr<ReleaseDescription> release = c.make();
    MonitorRig rig(*release);
    // Pass 100 alone stands 0.2 V above the rest, so the labels after the page turn tell whether
    // the scale was centred anew or kept.
    rig.dvm.lamp = [](int pass) { return pass == 100 ? 96.7 : 96.5; };
    Surface& plot = rig.w->Picture2();
    const double H = plot.H();
    rig.atPass = [&](int pass) {
        if (pass == 2) {
            EXPECT_TRUE(
                rig.w->Picture1().lines().at(1).contains(QStringLiteral(" %1 ").arg(c.lampInFile)))
                << rig.w->Picture1().lines().at(1).toStdString();
        }
        if (pass != 101)
            return;
        // The page turn erased pass 100's red point on the right edge and everything else:
        // only the voltage labels and pass 100's blue point at x = 0 remain.
        const QImage image = plot.image();
        EXPECT_EQ(countColour(image, Red), 0);
        const QList<QPoint> blue = pixelsOf(image, Blue);
        // Without this check the loop below would pass on a plot that shows no blue at all.
        EXPECT_FALSE(blue.isEmpty());
        for (const QPoint& p : blue) {
            EXPECT_LE(p.x(), 1);
            EXPECT_LE(std::fabs(p.y() - c.blueYAtPage), 1.5) << p.y();
        }
        EXPECT_EQ(plot.lines(), c.labelsAfterPage);
        EXPECT_EQ(plot.printed().at(1).at.y(), H - 20);
    };
    rig.run(101);

    const QStringList cmds = rig.commands();
    EXPECT_EQ(cmds[0], QString::fromLatin1(c.voltageOn));
    EXPECT_EQ(cmds[1], QString::fromLatin1(c.firstStep));
    EXPECT_EQ(cmds.last(), QString::fromLatin1(release->supply().voltageOff().text) + "<CR>");
    const QStringList lines = rig.runFileLines();
    ASSERT_EQ(lines.size(), 102);
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",\"%1\",0.79,").arg(c.lampInFile)))
        << lines[1].toStdString();
}

// Current centres the scale anew at the page turn, on 96.7 V with 0.25 V either side, so the point
// stands at half height. Classic keeps 96.25 to 96.75 V: 0.45 V above the bottom of a 0.5 V range
// is 0.9 of the height, so y = 185 - 166.5 = 18.5.
INSTANTIATE_TEST_SUITE_P(
    , MonitorRelease,
    ::testing::Values(ReleaseCase{"Current", [] { return std::make_unique<CurrentRelease>(); },
                                  "PV 140<CR><LF>", "PC 0.15<CR>", "96.5000",
                                  QStringList{"96.95 V", "96.45 V"}, 185 / 2.0},
                      // The scale set at pass 20 holds: 96.7 V stands 0.45 V above its bottom.
                      ReleaseCase{"Classic", [] { return std::make_unique<ClassicRelease>(); },
                                  "VSET 120<CR><LF>", "ISET 0.15<CR>", "96.500000",
                                  QStringList{"96.75 V", "96.25 V"}, 185 - 185 * 0.9}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

} // namespace
