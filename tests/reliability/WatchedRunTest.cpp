// A run watched as a station asks (Station.ini): the lamp's warm-up in the status bar and
// the event log, the figures file for Prometheus, the event command and the run's begin and
// end lines — the real main window in virtual time, on the simulated bench or a scripted
// DVM, and the guard's ramp-down with the station's command and figures.
#include "BenchWindow.h"
#include "app/StationReport.h"
#include "lamp/LampStability.h"
#include "lamp/RunEvents.h"
#include "safety/GuardMain.h"
#include "safety/RunJournal.h"
#include "station/Figures.h"
#include "station/FiguresFile.h"
#include "station/TrustedFolder.h"
#include "support/ScriptedDvm.h"
#include "support/StandingRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace {

const QRegularExpression WarmingUp(QStringLiteral(
    "^Time Elapsed: [0-9:]+ \u2014 lamp warming up: voltage drifting [+-]\\d\\.\\d{3} %/min$"));
const QRegularExpression StableSince(
    QStringLiteral("^Time Elapsed: [0-9:]+ \u2014 lamp stable since (\\d\\d:\\d\\d:\\d\\d)$"));

// One figure of a figures file: the sample of `name` (with the event `kind`); nothing when the
// file has none.
std::optional<double> figure(const QByteArray& file, const QString& name,
                             const QString& kind = {}) {
    for (const QString& line : QString::fromUtf8(file).split(QLatin1Char('\n'))) {
        if (!line.startsWith(name + QLatin1Char('{')))
            continue;
        if (!kind.isEmpty() && !line.contains(QStringLiteral("kind=\"%1\"").arg(kind)))
            continue;
        return line.mid(line.lastIndexOf(QLatin1Char(' ')) + 1).toDouble();
    }
    return std::nullopt;
}

// The run lines of an event log, as the report reads them.
QList<RunEvents::Event> runLines(const QStringList& log) {
    QList<RunEvents::Event> out;
    for (const QString& line : log)
        if (const auto e = RunEvents::recognise(line))
            out << *e;
    return out;
}

QStringList eventLog(const ProgramFolder& folder) {
    return folder.lines(QStringLiteral("Data/Events.log"));
}

// A folder where the programs accept an event command (TrustedFolder), with the test's own
// shell-script commands in it.
class CommandFolder {
public:
    bool isValid() const { return dir_.isValid(); }
    QString why() const { return dir_.why(); }
    QString file(const QString& name) const { return dir_.file(name); }
    // A shell script that appends "kind|text|lamp" to `<name>.out`, then does `then`.
    QString command(const QString& name, const QByteArray& then = {}) const {
        return dir_.write(
            name,
            "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$1\" \"$2\" \"$TESSALINE_LAMP\" >> \"$0.out\"\n" +
                then,
            0755);
    }
    QStringList heard(const QString& name) const {
        QFile f(file(name) + QStringLiteral(".out"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    TrustedFolder dir_;
};

} // namespace

// On the simulated bench the lamp warms up for a quarter of an hour: the status bar says so
// with the drift until the lamp is stable, then since when; the moment is the one the report's
// rule finds in the run file, the event log says it once, and the figures file follows.
TEST(WatchedRun, TheStatusBarFollowsTheLampFromWarmUpToStable) {
    BenchWindow b;
    QDir().mkpath(b.folder.file(QStringLiteral("metrics")));
    b.folder.write(QStringLiteral("Station.ini"),
                   "[metrics]\nfolder=" + QFile::encodeName(b.folder.file("metrics")) + "\n");
    b.open();
    const QString prom = b.folder.file(QStringLiteral("metrics/tessaline.prom"));
    QByteArray atPass10;
    b.duringRun = [&] {
        if (atPass10.isEmpty() && b.passOfReadings() == 10)
            atPass10 = b.folder.read(QStringLiteral("metrics/tessaline.prom"));
    };
    b.run(BenchWindow::LoopStartMs + 30 * 60 * 1000);
    b.expectSafeEnd();

    const QStringList& status = b.statusByPass();
    ASSERT_GT(status.size(), 200);
    // The first pass knows nothing of the lamp yet and shows the time alone.
    EXPECT_EQ(status[0], QStringLiteral("Time Elapsed: 00:00:00"));
    int stableAt = 0; // the pass, from 1
    for (int i = 1; i < status.size(); ++i) {
        if (StableSince.match(status[i]).hasMatch()) {
            stableAt = i + 1;
            break;
        }
        EXPECT_TRUE(WarmingUp.match(status[i]).hasMatch()) << status[i].toStdString();
    }
    ASSERT_GT(stableAt, 0) << status.last().toStdString();
    // A warming lamp's voltage climbs.
    EXPECT_TRUE(status[4].contains(QStringLiteral("drifting +"))) << status[4].toStdString();
    const QString since = StableSince.match(status[stableAt - 1]).captured(1);
    for (int i = stableAt; i < status.size(); ++i)
        EXPECT_EQ(StableSince.match(status[i]).captured(1), since) << status[i].toStdString();

    // The report's rule over the run file finds the same record.
    const QList<Record> records = recordsOf(b.runFileLines()).mid(1); // the header aside
    ASSERT_EQ(records.size(), status.size());
    LampStability judge;
    int firstStable = 0;
    for (int i = 0; i < records.size() && !firstStable; ++i) {
        const QDateTime at(QDate::fromString(records[i][0].toText(), QStringLiteral("yyyy/MM/dd")),
                           QTime::fromString(records[i][1].toText(), QStringLiteral("HH:mm:ss")));
        if (judge.add({at.toSecsSinceEpoch(), records[i][2].toText().toDouble(), false}) ==
            LampStability::Change::BecameStable)
            firstStable = i + 1;
    }
    EXPECT_EQ(firstStable, stableAt);
    EXPECT_EQ(records[stableAt - 1][1].toText(), since);

    // The event log: the run's begin line, the lamp stable once, the run's end line.
    const QStringList log = eventLog(b.folder);
    EXPECT_EQ(log.filter(QStringLiteral(" lamp stable: voltage drifting ")).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral(" lamp stable: "))
                    .first()
                    .startsWith(records[stableAt - 1][0].toText() + u' ' + since));
    EXPECT_TRUE(log.filter(QStringLiteral("drifting out")).isEmpty());
    const QList<RunEvents::Event> lines = runLines(log);
    ASSERT_EQ(lines.size(), 2) << log.join('\n').toStdString();
    EXPECT_EQ(lines[0].kind, RunEvents::Event::Kind::Begins);
    EXPECT_EQ(lines[0].runFile, QFileInfo(b.runFilePath()).fileName());
    EXPECT_EQ(lines[0].lamp, QStringLiteral("L1"));
    EXPECT_EQ(lines[1].kind, RunEvents::Event::Kind::Ended);
    EXPECT_EQ(lines[1].how, QString::fromLatin1(RunEvents::ByLampOff));

    // The figures in the middle of the run, and after its ramp-down: the last record's.
    EXPECT_EQ(figure(atPass10, "tessaline_run_active"), 1);
    EXPECT_EQ(figure(atPass10, "tessaline_passes_total"), 9);
    EXPECT_EQ(figure(atPass10, "tessaline_lamp_stable"), 0);
    EXPECT_GT(figure(atPass10, "tessaline_lamp_voltage_drift_percent_per_minute").value_or(0),
              0.01);
    QFile file(prom);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    EXPECT_EQ(figure(after, "tessaline_run_active"), 0);
    EXPECT_EQ(figure(after, "tessaline_supply_current_amperes"), 0);
    EXPECT_EQ(figure(after, "tessaline_target_current_amperes"), 8);
    EXPECT_EQ(figure(after, "tessaline_passes_total"), records.size());
    EXPECT_NEAR(*figure(after, "tessaline_lamp_voltage_volts"),
                records.last()[2].toText().toDouble(), 0.6e-4);
    EXPECT_NEAR(*figure(after, "tessaline_shunt_voltage_volts"),
                records.last()[4].toText().toDouble(), 0.6e-6);
    EXPECT_EQ(figure(after, "tessaline_lamp_stable"), 1);
    EXPECT_EQ(figure(after, "tessaline_events_total", "lamp-stable"), 1);
    EXPECT_EQ(figure(after, "tessaline_events_total", "run-begins"), 1);
    EXPECT_EQ(figure(after, "tessaline_events_total", "run-ended"), 1);
    EXPECT_EQ(figure(after, "tessaline_guard_up"), 1);
    EXPECT_EQ(figure(after, "tessaline_serial_line_up"), 1);
}

// A scripted lamp that warms up, holds still and then drifts away, judged by a two-minute
// rule from Station.ini: warming up, stable since, drifted out, in the status bar and the
// event log; a refused correction in between outranks the lamp's text.
TEST(WatchedRun, ALampThatDriftsOutIsSaidAndAWarningOutranksIt) {
    CurrentRelease release;
    WindowRig rig(release, WindowRig::oneSystem("0.3", "0.03"));
    QDir().mkpath(rig.folder.file(QStringLiteral("metrics")));
    rig.folder.write(QStringLiteral("Station.ini"),
                     "[lamp]\nstable_window_min=2\n[metrics]\nfolder=" +
                         QFile::encodeName(rig.folder.file("metrics")) + "\n");
    ScriptedLine& line = rig.scripted();
    constexpr double Minute = 60000;
    int channel = 0;
    line.responder = [&](const QByteArray& command) -> QByteArray {
        if (command == "*IDN?")
            return "HEWLETT-PACKARD,TS-2000,0,1.0\r\n";
        if (command.startsWith("CONF:VOLT:DC"))
            channel = command.endsWith("(@FRON1)") ? 1 : 2;
        if (command != "READ?")
            return {};
        const double t = rig.platform.elapsedMs() / Minute;
        if (channel == 2)
            // The supply off for half a minute: no correction, and the status bar says why.
            return t >= 11.5 && t < 12 ? "+0.00000000E+00\r\n" : "+3.00000000E-02\r\n";
        // 0.1 %/min for four minutes, still until ten, then 0.05 %/min.
        const double volts = 100 + 0.1 * std::min(t, 4.0) + 0.05 * std::max(t - 10, 0.0);
        return QByteArray::number(volts, 'E', 8) + "\r\n";
    };
    QStringList shown;
    rig.onEvents([&] {
        const QString s = rig.w->statusText();
        if (s.startsWith(QStringLiteral("Time Elapsed")) && (shown.isEmpty() || shown.last() != s))
            shown << s;
    });
    rig.answerNames();
    rig.open(line);
    rig.stopAt(qint64(13.5 * Minute));
    rig.w->cmdStart_Click();
    ASSERT_TRUE(rig.stopped());

    const auto firstWith = [&](const QString& text) {
        for (int i = 0; i < shown.size(); ++i)
            if (shown[i].contains(text))
                return i;
        return -1;
    };
    const int warming = firstWith(QStringLiteral("lamp warming up: voltage drifting +0.1"));
    const int stable = firstWith(QStringLiteral("lamp stable since "));
    const int refused = firstWith(QStringLiteral("no correction: "));
    const int drifted = firstWith(QStringLiteral("lamp drifted out: voltage drifting +0.0"));
    ASSERT_GE(warming, 0) << shown.join('\n').toStdString();
    EXPECT_LT(warming, stable);
    EXPECT_LT(stable, drifted);
    EXPECT_LT(drifted, refused);
    // While corrections are refused the lamp's text gives way, and comes back after.
    for (const QString& s : shown.filter(QStringLiteral("no correction: ")))
        EXPECT_FALSE(s.contains(QStringLiteral("lamp"))) << s.toStdString();
    EXPECT_TRUE(shown.last().contains(QStringLiteral("lamp drifted out")))
        << shown.last().toStdString();

    const QStringList log = eventLog(rig.folder);
    const QStringList lamp =
        log.filter(QRegularExpression(QStringLiteral(" lamp (stable|drifting out): ")));
    ASSERT_EQ(lamp.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("lamp stable: voltage drifting \\+0\\.00\\d %/min "
                                          "over the last 2 min \\(the station allows "
                                          "±0\\.01 %/min\\), at 100\\.4 V$"))
            .match(lamp[0])
            .hasMatch())
        << lamp[0].toStdString();
    EXPECT_TRUE(lamp[1].contains(QStringLiteral("lamp drifting out: voltage drifting +0.0")));
    EXPECT_TRUE(lamp[1].endsWith(QStringLiteral("stable since ") +
                                 StableSince.match(shown[stable]).captured(1)))
        << lamp[1].toStdString();

    const QByteArray figures = rig.folder.read(QStringLiteral("metrics/tessaline.prom"));
    EXPECT_EQ(figure(figures, "tessaline_lamp_stable"), 0);
    EXPECT_GT(figure(figures, "tessaline_lamp_voltage_drift_percent_per_minute").value_or(0), 0.01);
    EXPECT_EQ(figure(figures, "tessaline_events_total", "lamp-drifting"), 1);
    EXPECT_EQ(figure(figures, "tessaline_events_total", "corrections-refused"), 1);
    EXPECT_GE(figure(figures, "tessaline_corrections_refused_total").value_or(0), 4);
}

// What Station.ini holds that the program cannot use is said once at start-up, on standard
// error and in the event log, and only that feature is off.
TEST(WatchedRun, StationIniProblemsAreSaidOnce) {
    BenchWindow b;
    b.folder.write(QStringLiteral("Station.ini"), "[metrics]\nfolder=/nowhere/metrics\n"
                                                  "[lamp]\nstable_window_min=ten\n"
                                                  "[display]\ncolour=red\n");
    const QString ini = b.folder.file(QStringLiteral("Station.ini"));
    const QStringList problems = {
        ini + QStringLiteral(": [display] colour is no setting of this program; it is ignored"),
        ini + QStringLiteral(": [metrics] folder /nowhere/metrics does not exist; no figures file "
                             "is written"),
        ini + QStringLiteral(": [lamp] stable_window_min=ten cannot be used (a window from 0.33 "
                             "(three passes) to 1440 minutes, a drift of 0 %/min or more); its "
                             "default, 10, holds"),
    };
    testing::internal::CaptureStderr();
    b.open();
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    b.w->Form_Activate(); // activated again: nothing is read or said again
    b.run(BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs);
    const QStringList log = eventLog(b.folder);
    for (const QString& p : problems) {
        EXPECT_EQ(err.count(p), 1) << err.toStdString();
        EXPECT_EQ(log.filter(p).size(), 1) << log.join('\n').toStdString();
    }
    EXPECT_EQ(log.size(), problems.size() + 2) << log.join('\n').toStdString(); // + run lines
    // The lamp is judged all the same, by the default rule.
    EXPECT_TRUE(b.statusByPass().last().contains(QStringLiteral("lamp warming up")));
}

// Every event-log line starts the station's command with its kind and text as they stand —
// no shell reads them — and the lamp in its environment; what becomes of a failing command
// is said in the event log and starts no command.
TEST(WatchedRun, EveryEventKindReachesTheCommandAndItsFailuresDoNot) {
    CommandFolder folder;
    if (!folder.isValid())
        GTEST_SKIP() << folder.why().toStdString();
    CurrentRelease release;
    VirtualPlatform platform;
    ScriptedLine line(&platform);
    RecordingGuard guard;
    RunState state;
    state.LampName = QStringLiteral("UV \"17\"");
    const QString program = folder.file(QStringLiteral("program"));
    QDir().mkpath(program);
    const auto station = [&](const QString& command) {
        QFile ini(program + QStringLiteral("/Station.ini"));
        ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
        ini.write("[events]\ncommand=" + QFile::encodeName(command) + "\n");
    };
    station(folder.command(QStringLiteral("alert")));
    {
        StationReport report(platform, program, state, QStringLiteral("Tessaline"));
        report.readSettings(folder.file(QStringLiteral("no-system.ini")));
        ASSERT_TRUE(report.settings().eventCommand)
            << report.settings().problems.join('\n').toStdString();
        QStringList expected;
        const QString text = QStringLiteral("\"$(touch %1)\" `id`; |x").arg(folder.file("pwned"));
        for (int k = 0; k < int(EventKindNames.size()); ++k) {
            const EventKind kind = EventKindNames[size_t(k)].kind;
            report.logEvent(kind, text + QString::number(k));
            expected << eventKindName(kind) + u'|' + text + QString::number(k) + u'|' +
                            state.LampName;
            // Fewer at a time than may wait, so that none is dropped however slowly they run.
            if (k % 10 == 9)
                report.drainEvents();
        }
        report.drainEvents();
        EXPECT_EQ(folder.heard(QStringLiteral("alert")), expected);
        EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("pwned"))));
    }

    station(folder.command(QStringLiteral("failing"), "echo no mail server\nexit 3\n"));
    QFile::remove(program + QStringLiteral("/Data/Events.log"));
    StationReport report(platform, program, state, QStringLiteral("Tessaline"));
    report.readSettings(folder.file(QStringLiteral("no-system.ini")));
    report.logEvent(EventKind::LineFailed, QStringLiteral("serial line failed"));
    report.logEvent(EventKind::LineBack, QStringLiteral("serial line back"));
    report.drainEvents();
    EXPECT_EQ(folder.heard(QStringLiteral("failing")).size(), 2);
    QFile log(program + QStringLiteral("/Data/Events.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(log.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_TRUE(
        lines[2].endsWith(QStringLiteral("(line-failed) ended with status 3: no mail server")))
        << lines[2].toStdString();
    EXPECT_TRUE(
        lines[3].endsWith(QStringLiteral("(line-back) ended with status 3: no mail server")));
}

// The guard, once the program died: its ramp-down first, the station's command only after it,
// and the figures file says the run has ended.
TEST(WatchedRun, TheGuardTellsTheStationOnlyAfterItsRampDown) {
    CommandFolder folder;
    if (!folder.isValid())
        GTEST_SKIP() << folder.why().toStdString();
    const QString program = folder.file(QStringLiteral("program"));
    const QString metrics = folder.file(QStringLiteral("metrics"));
    QDir().mkpath(program);
    QDir().mkpath(metrics);
    const QString command = folder.command(QStringLiteral("alert"));
    QFile ini(program + QStringLiteral("/Station.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[metrics]\nfolder=" + QFile::encodeName(metrics) +
              "\n[events]\ncommand=" + QFile::encodeName(command) + "\n");
    ini.close();
    Figures left;
    left.program = QStringLiteral("Tessaline");
    left.lamp = QStringLiteral("UV-17");
    left.runActive = true;
    left.supplyCurrent = 0.3f;
    left.passes = 7;
    ASSERT_TRUE(FiguresFile::write(metrics, left));

    RunJournal j = StandingRun::journal(QStringLiteral("UV-17"),
                                        QDateTime(QDate(2026, 12, 1), QTime(9, 58, 7)), 0.3f, 0.3f);
    j.firstRecord = QDateTime(QDate(2026, 12, 1), QTime(10, 0, 1));
    j.runFile = QStringLiteral("UV-173352026071.csv");
    j.program = QStringLiteral("Tessaline");
    j.baselineShunt = 0.0f;
    j.lastShunt = 0.03f;
    ASSERT_TRUE(j.write(program));

    VirtualPlatform platform;
    ScriptedLine line(&platform);
    ScriptedDvm dvm;
    dvm.shunt = [](int) { return 0.0; };
    int heardDuringRampDown = 0;
    line.responder = [&](const QByteArray& command) -> QByteArray {
        heardDuringRampDown += folder.heard(QStringLiteral("alert")).size();
        return dvm(command);
    };
    EXPECT_EQ(Guard::takeOver(program, j, line, platform), 0);
    const QStringList wire = line.writtenTexts();
    ASSERT_GE(wire.size(), 5);
    EXPECT_EQ(wire.mid(2, 3), QStringList({"PC 0.15<CR>", "PC 0<CR>", "PV 0<CR>"}));
    EXPECT_EQ(heardDuringRampDown, 0);

    const QStringList heard = folder.heard(QStringLiteral("alert"));
    ASSERT_EQ(heard.size(), 2) << heard.join('\n').toStdString();
    EXPECT_EQ(heard[0], QStringLiteral("run-ended|Guard: run ended by the guard's ramp-down: "
                                       "\"UV-173352026071.csv\"|UV-17"));
    EXPECT_TRUE(heard[1].startsWith(QStringLiteral("guard-ramp-down|Guard: the program ended")));
    EXPECT_TRUE(heard[1].endsWith(QStringLiteral("|UV-17")));

    QFile prom(FiguresFile::path(metrics, QStringLiteral("Tessaline")));
    ASSERT_TRUE(prom.open(QIODevice::ReadOnly));
    const QByteArray after = prom.readAll();
    EXPECT_EQ(figure(after, "tessaline_run_active"), 0);
    EXPECT_EQ(figure(after, "tessaline_supply_current_amperes"), 0);
    // Rebuilt from what the guard knows, never read back from the dead program's file.
    EXPECT_TRUE(figure(after, "tessaline_figures_written_timestamp_seconds"));
}

// However a run that wrote records ends, the event log has its begin line and exactly one end
// line that says how: File, Exit, a signal, the next start's ramp-down or the operator's word
// that the supply was switched off by hand.
TEST(WatchedRun, EveryRunHasOneEndLineThatSaysHow) {
    struct Killed {};
    constexpr qint64 inTheLoop = BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs + 1000;
    const QString recoveryBox = QStringLiteral("A lamp run did not end");
    struct Case {
        const char* how;
        std::function<void(BenchWindow&)> end;
    };
    const Case cases[] = {
        {RunEvents::ByExit,
         [&](BenchWindow& b) {
             b.platform.setMessageResponder(
                 [](const QString& text) -> std::optional<Platform::Button> {
                     if (text.startsWith(QStringLiteral("If the lamp is on")))
                         return Platform::Button::Yes;
                     return std::nullopt;
                 });
             b.duringRun = [&b] {
                 if (b.platform.elapsedMs() >= inTheLoop)
                     b.w->confirmExit();
             };
             EXPECT_THROW(b.run(1e9), ProgramEnded);
         }},
        {"SIGTERM",
         [&](BenchWindow& b) {
             bool raised = false;
             b.duringRun = [&b, &raised] {
                 if (!raised && b.platform.elapsedMs() >= inTheLoop) {
                     raised = true;
                     ::raise(SIGTERM);
                 }
             };
             EXPECT_THROW(b.run(1e9), ProgramEnded);
         }},
        {RunEvents::ByRecovery, {}},
        {RunEvents::ByHand, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        BenchWindow b;
        b.rig.watchSignals();
        b.open();
        if (c.end) {
            c.end(b);
        } else {
            // The program and its guard gone at once; the next start finds the journal.
            b.duringRun = [&b] {
                if (b.platform.elapsedMs() >= inTheLoop)
                    throw Killed{};
            };
            EXPECT_THROW(b.run(1e9), Killed);
            b.duringRun = {};
            b.rig.clearEvents();
            b.rig.stopWhen({});
            b.line.close();
            b.w.reset();
            const bool yes = std::string(c.how) == RunEvents::ByRecovery;
            b.platform.setMessageResponder(
                [&, yes](const QString& text) -> std::optional<Platform::Button> {
                    if (text.startsWith(recoveryBox))
                        return yes ? Platform::Button::Yes : Platform::Button::No;
                    return Platform::Button::Ok;
                });
            b.module.gMainShown = false;
            b.rig.open(b.line);
            EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
        }
        const QList<RunEvents::Event> lines = runLines(eventLog(b.folder));
        ASSERT_EQ(lines.size(), 2) << eventLog(b.folder).join('\n').toStdString();
        EXPECT_EQ(lines[0].kind, RunEvents::Event::Kind::Begins);
        EXPECT_EQ(lines[1].kind, RunEvents::Event::Kind::Ended);
        EXPECT_EQ(lines[1].how, QString::fromLatin1(c.how));
        EXPECT_EQ(lines[1].runFile, lines[0].runFile);
    }
}

namespace {

// The reason the figures give for the last run's end: the one `reason` whose sample is 1.
QString lastEndReason(const QByteArray& file) {
    const QRegularExpression sample(
        QStringLiteral(R"re(^tessaline_last_run_end_reason\{.*reason="([a-z-]+)".*\} 1$)re"));
    for (const QString& line : QString::fromUtf8(file).split(QLatin1Char('\n')))
        if (const QRegularExpressionMatch m = sample.match(line); m.hasMatch())
            return m.captured(1);
    return {};
}

// A bench window whose station writes its figures into the program folder's metrics/.
struct FiguresWindow {
    explicit FiguresWindow(const BenchConfig& config = BenchWindow::defaultConfig()) : b(config) {
        QDir().mkpath(b.folder.file(QStringLiteral("metrics")));
        b.folder.write(QStringLiteral("Station.ini"),
                       "[metrics]\nfolder=" + QFile::encodeName(b.folder.file("metrics")) + "\n");
        b.platform.setMessageResponder([](const QString& text) {
            return text.startsWith(QStringLiteral("A lamp run did not end")) ? Platform::Button::Yes
                                                                             : Platform::Button::Ok;
        });
    }
    QByteArray figures() const { return b.folder.read(QStringLiteral("metrics/tessaline.prom")); }
    BenchWindow b;
};

// The program killed in its fourth pass, and its run ended by its guard or by the next start.
void endAfterADeath(FiguresWindow& f, bool byGuard) {
    runAndKill(f.b, BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs + 1000);
    if (byGuard) {
        ASSERT_FALSE(f.b.rig.guard.watched.isEmpty());
        EXPECT_EQ(Guard::takeOver(f.b.folder.path(), f.b.rig.guard.watched.last(), f.b.line,
                                  f.b.platform),
                  0);
    } else {
        f.b.module.gMainShown = false;
        f.b.rig.open(f.b.line);
    }
}

} // namespace

// Every way a run ends is in the figures, with whether the lamp may still burn: the program's
// own endings, the guard's after a death, and the next start's.
TEST(WatchedRun, TheFiguresSayHowEachRunEnded) {
    struct Case {
        const char* what;
        std::function<void(BenchConfig&)> bench;
        bool killed;      // the program dies in the loop
        bool guardEndsIt; // and its guard ramps down, else the next start does
        const char* reason;
        double runActive;
    };
    constexpr qint64 loop = BenchWindow::LoopStartMs;
    const Case cases[] = {
        {"Turn Lamp Off", [](BenchConfig&) {}, false, false, "lamp-off", 0},
        {"a supply that does not follow", [](BenchConfig& c) { c.ignoreRampDown = true; }, false,
         false, "not-confirmed-off", 1},
        {"a ramp-down that reaches nobody",
         [](BenchConfig& c) { c.deadAfterMs = loop + 2 * BenchWindow::PassMs + 3000; }, false,
         false, "left-on", 1},
        {"the guard after a death", [](BenchConfig&) {}, true, true, "guard", 0},
        {"the next start after a death", [](BenchConfig&) {}, true, false, "recovery", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BenchConfig config = BenchWindow::defaultConfig();
        c.bench(config);
        FiguresWindow f(config);
        f.b.open();
        if (!c.killed) {
            f.b.run(loop + 4 * BenchWindow::PassMs);
        } else {
            endAfterADeath(f, c.guardEndsIt);
        }
        const QByteArray file = f.figures();
        EXPECT_EQ(lastEndReason(file), QString::fromLatin1(c.reason)) << file.toStdString();
        EXPECT_EQ(figure(file, QStringLiteral("tessaline_run_active")), c.runActive);
        if (c.guardEndsIt) {
            EXPECT_EQ(figure(file, QStringLiteral("tessaline_events_total"),
                             QStringLiteral("guard-ramp-down")),
                      1.0);
        }
    }
}

// The lamp goes out in the middle of a run (here the supply's output switched off at its front
// panel): at once an event line, the status bar and the figures say so; nothing changes on the
// wire.
TEST(WatchedRun, ALampThatGoesOutIsSaidAtOnce) {
    BenchConfig config = BenchWindow::defaultConfig();
    config.supplyOffAtMs = BenchWindow::LoopStartMs + 20 * BenchWindow::PassMs + 1000;
    FiguresWindow f(config);
    f.b.open();
    QByteArray whileDark;
    f.b.duringRun = [&] {
        if (whileDark.isEmpty() && f.b.passOfReadings() == 24)
            whileDark = f.figures();
    };
    f.b.run(BenchWindow::LoopStartMs + 26 * BenchWindow::PassMs);
    const QStringList log = eventLog(f.b.folder);
    EXPECT_EQ(log.filter(QStringLiteral(" lamp dark: the lamp voltage is ")).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(figure(whileDark, QStringLiteral("tessaline_lamp_lit")), 0.0)
        << whileDark.toStdString();
    const QStringList& status = f.b.statusByPass();
    ASSERT_GE(status.size(), 23);
    EXPECT_TRUE(status[22].contains(QStringLiteral("lamp dark since")) ||
                status[22].contains(QStringLiteral("no correction")))
        << status[22].toStdString();
    // The dark lamp itself is said, before the refused correction that follows from it, from
    // the pass that found it to the end of the run.
    for (qsizetype i = 22; i < status.size(); ++i) {
        const qsizetype dark = status[i].indexOf(QStringLiteral(" lamp dark since "));
        const qsizetype refused = status[i].indexOf(QStringLiteral(" no correction: "));
        EXPECT_GT(dark, 0) << status[i].toStdString();
        EXPECT_TRUE(refused < 0 || dark < refused) << status[i].toStdString();
    }
}

// A scripted lamp at 100 V that steps down to 85 V and stays there, then goes out with the
// supply: the step is no lamp gone out (no event, the figure stays lit, the status bar says
// nothing of it); the lamp out is one event whose voltage lies at or below the floor it names,
// the figure follows, and the status bar says it above the refused correction.
TEST(WatchedRun, AStepIsNoLampGoneOutButTheLampOutIsSaidAboveItsRefusedCorrection) {
    CurrentRelease release;
    WindowRig rig(release, WindowRig::oneSystem("0.3", "0.03"));
    QDir().mkpath(rig.folder.file(QStringLiteral("metrics")));
    rig.folder.write(QStringLiteral("Station.ini"),
                     "[metrics]\nfolder=" + QFile::encodeName(rig.folder.file("metrics")) + "\n");
    // Passes of about 6.5 s: the step at pass 40, the supply off at pass 70.
    constexpr int Step = 40;
    constexpr int Off = 70;
    ScriptedDvm dvm;
    dvm.lamp = [](int pass) { return pass < Step ? 100.0 : pass < Off ? 85.0 : 0.0005; };
    // No current at the run start's baseline (pass 1) and after the supply went off.
    dvm.shunt = [](int pass) { return pass > 1 && pass < Off ? 0.03 : 0.0; };
    ScriptedLine& line = rig.scripted();
    dvm.serve(line);
    QStringList shown;
    std::optional<double> litAfterTheStep;
    rig.onEvents([&] {
        const QString s = rig.w->statusText();
        if (s.startsWith(QStringLiteral("Time Elapsed")) && (shown.isEmpty() || shown.last() != s))
            shown << s;
        if (dvm.pass == Off - 1 && !litAfterTheStep)
            litAfterTheStep = figure(rig.folder.read(QStringLiteral("metrics/tessaline.prom")),
                                     QStringLiteral("tessaline_lamp_lit"));
    });
    rig.answerNames();
    rig.open(line);
    rig.stopAt(10 * 60 * 1000);
    rig.w->cmdStart_Click();
    ASSERT_TRUE(rig.stopped());
    ASSERT_GT(dvm.pass, Off + 10);

    const QStringList log = eventLog(rig.folder);
    const QStringList dark = log.filter(QStringLiteral(" lamp dark: "));
    ASSERT_EQ(dark.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral(" lamp lit again")).isEmpty())
        << log.join('\n').toStdString();
    const QRegularExpressionMatch said =
        QRegularExpression(
            QStringLiteral("lamp voltage is ([0-9.e+-]+) V, at or below ([0-9.]+) V"))
            .match(dark[0]);
    ASSERT_TRUE(said.hasMatch()) << dark[0].toStdString();
    EXPECT_LE(said.captured(1).toDouble(), said.captured(2).toDouble()) << dark[0].toStdString();
    EXPECT_NEAR(said.captured(2).toDouble(), 50, 1) << dark[0].toStdString();

    EXPECT_EQ(litAfterTheStep, 1.0);
    EXPECT_EQ(figure(rig.folder.read(QStringLiteral("metrics/tessaline.prom")),
                     QStringLiteral("tessaline_lamp_lit")),
              0.0);
    const QStringList saidDark = shown.filter(QStringLiteral(" lamp dark since "));
    ASSERT_FALSE(saidDark.isEmpty()) << shown.join('\n').toStdString();
    // Nothing before the lamp went out said it was dark; from then on the status bar says it,
    // before the refused correction.
    const qsizetype firstDark = shown.indexOf(saidDark.first());
    EXPECT_TRUE(shown.mid(0, firstDark).filter(QStringLiteral("lamp dark")).isEmpty())
        << shown.join('\n').toStdString();
    const QString refused = QStringLiteral(" \u2014 no correction: ");
    int both = 0;
    for (const QString& s : shown.mid(firstDark)) {
        const qsizetype at = s.indexOf(QStringLiteral(" lamp dark since "));
        EXPECT_GT(at, 0) << s.toStdString();
        if (s.contains(refused)) {
            ++both;
            EXPECT_LT(at, s.indexOf(refused)) << s.toStdString();
        }
    }
    EXPECT_GT(both, 0) << shown.join('\n').toStdString();
}

// The line down for a quarter of an hour after the lamp became stable: the records of that
// time are no measurements, the lamp is "not judged" until its window fills again, and no
// drift-out is counted for missing data.
TEST(WatchedRun, AGapIsNotJudgedAsDrift) {
    BenchConfig config = BenchWindow::defaultConfig();
    const qint64 gone = BenchWindow::LoopStartMs + 30 * 60 * 1000;
    config.vanishings.push_back({gone, gone + 15 * 60 * 1000});
    BenchWindow b(config);
    b.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
    b.run(gone + 40 * 60 * 1000);
    const QStringList log = eventLog(b.folder);
    // Stable, then judged again once the window has filled after the gap.
    EXPECT_EQ(log.filter(QStringLiteral(" lamp stable: ")).size(), 2)
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("lamp drifting out")).isEmpty())
        << log.join('\n').toStdString();
    EXPECT_FALSE(
        b.statusByPass().filter(QStringLiteral("lamp not judged: too few measurements")).isEmpty());
    EXPECT_TRUE(b.statusByPass().last().contains(QStringLiteral("lamp stable since")))
        << b.statusByPass().last().toStdString();
}

// A run that ends while its records fail: the figures say the failure while it lasts in its
// run, and not in the next run of the same program, whose records are written, though the
// event counts go on from run to run and no "records written again" ever came.
TEST(WatchedRun, RecordsThatFailAtARunsEndFailNoLaterRun) {
    FiguresWindow f;
    f.b.open();
    QByteArray whileFailing;
    f.b.duringRun = [&] {
        if (!f.b.w->cmdQuit()->isEnabled())
            return;
        const QString path = f.b.runFilePath();
        if (f.b.passOfReadings() == 3 && !QFileInfo(path).isDir()) {
            ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".held")));
            ASSERT_TRUE(QDir().mkdir(path));
        }
        if (whileFailing.isEmpty() && f.b.passOfReadings() == 5)
            whileFailing = f.figures();
    };
    f.b.run(BenchWindow::LoopStartMs + 6 * BenchWindow::PassMs);
    EXPECT_EQ(figure(whileFailing, QStringLiteral("tessaline_records_failing")), 1.0)
        << whileFailing.toStdString();
    EXPECT_EQ(figure(whileFailing, QStringLiteral("tessaline_run_active")), 1.0);
    const QByteArray ended = f.figures();
    EXPECT_EQ(figure(ended, QStringLiteral("tessaline_run_active")), 0.0);
    EXPECT_EQ(figure(ended, QStringLiteral("tessaline_records_failing")), 0.0)
        << ended.toStdString();

    QByteArray nextRun;
    const int firstPasses = f.b.passes();
    f.b.duringRun = [&] {
        if (nextRun.isEmpty() && f.b.passes() >= firstPasses + 2)
            nextRun = f.figures();
    };
    f.b.run(f.b.platform.elapsedMs() + BenchWindow::LoopStartMs + 4 * BenchWindow::PassMs,
            QStringLiteral("L1"), QStringLiteral("072"));
    ASSERT_FALSE(nextRun.isEmpty());
    EXPECT_EQ(figure(nextRun, QStringLiteral("tessaline_run_active")), 1.0);
    EXPECT_EQ(
        figure(nextRun, QStringLiteral("tessaline_events_total"), QStringLiteral("record-failed")),
        1.0);
    EXPECT_EQ(
        figure(nextRun, QStringLiteral("tessaline_events_total"), QStringLiteral("record-back")),
        0.0);
    EXPECT_EQ(figure(nextRun, QStringLiteral("tessaline_records_failing")), 0.0)
        << nextRun.toStdString();
}

// The guard and the next start's recovery know a run only from its journal, which carries none
// of its passes: their files leave the passes' figures out rather than say 0, which a dashboard
// would show as the run's passes and Prometheus take for a counter's reset.
TEST(WatchedRun, AFileRebuiltAfterADeathInventsNoPasses) {
    const char* const passFigures[] = {
        "tessaline_passes_total",
        "tessaline_passes_in_band_total",
        "tessaline_last_pass_timestamp_seconds",
        "tessaline_corrections_total",
        "tessaline_corrections_refused_total",
        "tessaline_shunt_voltage_volts",
        "tessaline_current_deviation_percent",
        "tessaline_lamp_voltage_volts",
    };
    for (const bool byGuard : {true, false}) {
        SCOPED_TRACE(byGuard ? "the guard" : "the next start");
        FiguresWindow f;
        f.b.open();
        endAfterADeath(f, byGuard);
        const QByteArray file = f.figures();
        EXPECT_EQ(lastEndReason(file), QString::fromLatin1(byGuard ? "guard" : "recovery"));
        for (const char* name : passFigures)
            EXPECT_FALSE(figure(file, QString::fromLatin1(name))) << name << '\n'
                                                                  << file.toStdString();
        // What the journal does carry is there.
        EXPECT_GT(figure(file, QStringLiteral("tessaline_target_current_amperes")).value_or(0), 0);
        EXPECT_EQ(figure(file, QStringLiteral("tessaline_supply_current_amperes")), 0.0);
    }
}
