// The run's sheet as the real program leaves it on the simulated bench, for every way a run
// ends: the program's own endings (the button, the exit, a signal), and the guard's, the next
// start's and the next run's when the program could not end its run.
#include "BenchWindow.h"

#include "lamp/RunEvents.h"
#include "launch/BuildVersion.h"
#include "record/OperatorIdentity.h"
#include "record/SheetCheck.h"
#include "record/SheetFile.h"
#include "release/classic/ClassicRelease.h"
#include "safety/GuardMain.h"
#include "station/TrustedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace {

enum class Ending { LampOff, Exit, Signal, Guard, NextStart, ByHandAtNextRun };

// What a case's program folder holds in Station.ini (none of it: no Station.ini at all).
struct StationIni {
    bool rule = false;    // a stability rule of its own
    bool figures = false; // a metrics folder
    bool command = false; // an event command, named where the program trusts a file to name one
};

struct Case {
    const char* name;
    Ending ending;
    const char* how;
    const char* completedBy;
    StationIni station;
};

// The run file of lamp "L1" and instrument "071" on the virtual clock's day, 2012/01/23.
const QString RunFile = QStringLiteral("Data/L10232012071.csv");
const QString SheetFile = RunFile + QLatin1String(Sheet::Suffix);

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr qint64 InThirdPass = BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs + 1000;

bool isRecoveryQuestion(const QString& text) {
    return text.startsWith(QStringLiteral("A lamp run still stands")) ||
           text.startsWith(QStringLiteral("A lamp run did not end"));
}

// The run of a program that died, ended by its guard or by the next start on `line` (the
// next start's window with its devices' marks in `marks`, where given).
void endTheDeadProgramsRun(BenchWindow& b, Ending ending, SerialLine& line,
                           const QString& marks = {}) {
    if (ending == Ending::Guard) {
        // The guard takes over where the program died.
        EXPECT_EQ(Guard::takeOver(b.folder.path(), b.rig.guard.watched.last(), line, b.platform),
                  0);
        return;
    }
    b.platform.setMessageResponder([](const QString& text) {
        return isRecoveryQuestion(text) ? Platform::Button::Yes : Platform::Button::Ok;
    });
    b.module.gMainShown = false;
    b.rig.open(line);
    if (!marks.isEmpty())
        b.w->safety().setDeviceMarks(marks);
}

// The run on `line`, ended the case's way; a window opened again has its devices' marks in
// `marks`.
void endTheRun(BenchWindow& b, const Case& c, SerialLine& line, const QString& marks) {
    switch (c.ending) {
    case Ending::LampOff:
        b.run(InThirdPass);
        return;
    case Ending::Exit:
        b.platform.setMessageResponder([](const QString&) { return Platform::Button::Yes; });
        b.duringRun = [&b] {
            if (b.platform.elapsedMs() >= InThirdPass && b.w->cmdQuit()->isEnabled())
                b.w->confirmExit();
        };
        EXPECT_THROW(b.run(1e9), ProgramEnded);
        return;
    case Ending::Signal:
        b.duringRun = [&b, raised = false]() mutable {
            if (!raised && b.platform.elapsedMs() >= InThirdPass) {
                raised = true;
                ::raise(SIGTERM);
            }
        };
        EXPECT_THROW(b.run(1e9), ProgramEnded);
        return;
    case Ending::Guard:
    case Ending::NextStart:
        runAndKill(b, InThirdPass);
        endTheDeadProgramsRun(b, c.ending, line, marks);
        return;
    case Ending::ByHandAtNextRun:
        // Lamp off on a supply that does not follow leaves the run on (the bench ignores the
        // ramp-down); the next run's start asks first, and the operator has switched the
        // supply off by hand.
        b.platform.setMessageResponder([](const QString& text) {
            return isRecoveryQuestion(text) ? Platform::Button::No : Platform::Button::Ok;
        });
        b.run(InThirdPass);
        EXPECT_FALSE(Sheet::read(b.folder.file(SheetFile))->completed());
        EXPECT_TRUE(b.w->safety().settleStandingRun(b.w->release().supply()));
        return;
    }
}

// The machine's clock in Berlin while a test stands, so that the sheet's times carry an offset
// that is not UTC's: +01:00 in January.
class BerlinClock {
public:
    static constexpr auto Offset = "+01:00";
    BerlinClock() : saved_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
    ~BerlinClock() {
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        tzset();
    }
    BerlinClock(const BerlinClock&) = delete;
    BerlinClock& operator=(const BerlinClock&) = delete;

private:
    QByteArray saved_;
    bool had_;
};

// The port as the stand shows it: the program folder's link for Comm 1, and a USB adapter of
// a made-up maker behind it.
class AdapterLine : public ForwardingLine {
public:
    AdapterLine(SerialLine& inner, QString device)
        : ForwardingLine(inner), device_(std::move(device)) {}
    static AdapterIdentity adapter() {
        return {QStringLiteral("TL0042"), QStringLiteral("f055"), QStringLiteral("0c1a"),
                QStringLiteral("/dev/serial/by-id/usb-Nomaker_Serial_TL0042-if00-port0")};
    }
    QString device() const override { return device_; }
    AdapterIdentity adapterIdentity() const override { return adapter(); }

private:
    QString device_;
};

// What a run's sheet must say, as the test knows it from what it set up.
struct Expected {
    QString program;
    QString release;
    QString lamp;
    QString instrumentNumber;
    float target = 0;
    float calShuntVoltage = 0;
    double resistance = 0;
    QString device;
    QString dvm;
    StationIni station;
    QString metricsFolder; // where station.figures
    QString eventCommand;  // where station.command
    QString runFile;       // in the Data folder
    QString how;
    QString completedBy;
};

// The first field of the password database's GECOS entry of the user running the test.
QString realNameOfThisUser() {
    const passwd* entry = ::getpwuid(::geteuid());
    if (!entry || !entry->pw_gecos)
        return {};
    return QString::fromLocal8Bit(entry->pw_gecos).section(u',', 0, 0).trimmed();
}

QString hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

// A record's time in the run file, "2012/01/23","10:00:38", as the sheet writes a time.
QString sheetTime(const QList<Record>& records, qsizetype i) {
    const Record& r = records.value(i);
    if (r.size() < 2)
        return {};
    return QDateTime::fromString(r[0].toText() + u' ' + r[1].toText(),
                                 QStringLiteral("yyyy/MM/dd HH:mm:ss"))
               .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1String(BerlinClock::Offset);
}

// The sheet of `e.runFile` in `folder` holds one run, and of it everything the program fills in
// at the run's first record and at its end.
void expectSheet(const ProgramFolder& folder, const Expected& e) {
    const QString sheetFile = QStringLiteral("Data/") + e.runFile + QLatin1String(Sheet::Suffix);
    const Result<Sheet> sheet = Sheet::read(folder.file(sheetFile));
    ASSERT_TRUE(sheet.ok()) << sheet.why().toStdString();
    ASSERT_EQ(sheet->runs.size(), 1);
    const SheetRun& run = sheet->runs.first();
    const RunSheetStart& s = run.start;
    EXPECT_EQ(s.program, e.program);
    EXPECT_EQ(s.release, e.release);
    EXPECT_EQ(s.buildVersion, QString::fromLatin1(BuildVersion::Number));
    EXPECT_EQ(s.buildDate, QString::fromLatin1(BuildVersion::Date));
    EXPECT_FALSE(s.buildVersion.isEmpty());
    EXPECT_EQ(s.station, hostName());
    EXPECT_EQ(s.operatorName, realNameOfThisUser());
    EXPECT_EQ(s.lamp, e.lamp);
    EXPECT_EQ(s.instrumentNumber, e.instrumentNumber);
    EXPECT_EQ(s.targetCurrent, e.target);
    EXPECT_EQ(s.calShuntVoltage, e.calShuntVoltage);
    EXPECT_EQ(s.shuntName, QStringLiteral("A"));
    EXPECT_NEAR(s.shuntResistance.toDouble(), e.resistance, 1e-9);
    EXPECT_EQ(s.port, 1);
    EXPECT_EQ(s.device, e.device);
    EXPECT_EQ(s.dvmIdentification, e.dvm);
    EXPECT_EQ(s.adapter, AdapterLine::adapter());
    EXPECT_EQ(s.stableWindowMinutes, e.station.rule ? 5.0 : 10.0);
    EXPECT_EQ(s.stableDriftPctPerMinute, e.station.rule ? 0.02 : 0.01);
    EXPECT_EQ(s.metricsFolder, e.station.figures ? e.metricsFolder : QString());
    EXPECT_EQ(s.eventCommand, e.station.command ? e.eventCommand : QString());

    // The times as the sheet writes them, with their offset: the start is the run's first
    // record's, the end after its last.
    const QList<Record> records = recordsOf(folder.lines(QStringLiteral("Data/") + e.runFile));
    ASSERT_GE(records.size(), 3);
    const QJsonObject written = QJsonDocument::fromJson(folder.read(sheetFile))
                                    .object()
                                    .value(QStringLiteral("runs"))
                                    .toArray()
                                    .first()
                                    .toObject();
    EXPECT_EQ(written.value(QStringLiteral("start")).toString(), sheetTime(records, 1));
    const QString end = written.value(QStringLiteral("end")).toString();
    EXPECT_TRUE(end.endsWith(QLatin1String(BerlinClock::Offset))) << end.toStdString();
    EXPECT_GE(end, sheetTime(records, records.size() - 1));
    EXPECT_EQ(end.left(10), sheetTime(records, 1).left(10));

    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->how, e.how);
    EXPECT_EQ(run.completedBy, e.completedBy);
    // Written as the lamp test log has it: its header and the run's one record.
    EXPECT_EQ(run.end->lampTestLogRecordWritten,
              folder.lines(QStringLiteral("Data/LampInfo.csv")).size() == 2);
}

// Station.ini as a case asks, with the metrics folder and the event command it names; the
// paths the sheet must then hold.
void writeStationIni(const ProgramFolder& folder, const StationIni& ini, Expected& e) {
    if (!ini.rule && !ini.figures && !ini.command)
        return;
    QByteArray text;
    if (ini.rule)
        text += "[lamp]\nstable_window_min=5\nstable_drift_pct_per_min=0.02\n";
    if (ini.figures) {
        ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("metrics"))));
        e.metricsFolder = QFileInfo(folder.file(QStringLiteral("metrics"))).canonicalFilePath();
        text += "[metrics]\nfolder=" + QFile::encodeName(e.metricsFolder) + "\n";
    }
    if (ini.command) {
        folder.write(QStringLiteral("lamp-event"), "#!/bin/sh\nexit 0\n");
        e.eventCommand = QFileInfo(folder.file(QStringLiteral("lamp-event"))).canonicalFilePath();
        ASSERT_TRUE(QFile::setPermissions(e.eventCommand, QFile::ReadOwner | QFile::WriteOwner |
                                                              QFile::ExeOwner | QFile::ReadGroup |
                                                              QFile::ExeGroup | QFile::ReadOther |
                                                              QFile::ExeOther));
        text += "[events]\ncommand=" + QFile::encodeName(e.eventCommand) + "\n";
    }
    folder.write(QStringLiteral("Station.ini"), text);
}

// The program folders of a case that names an event command lie in a folder the program
// trusts a file to name one in: the temporary folder is that folder while they are made.
class FolderPlace {
public:
    explicit FolderPlace(bool trusted) {
        if (!trusted)
            return;
        trusted_.emplace();
        if (!trusted_->isValid())
            return;
        saved_ = qgetenv("TMPDIR");
        had_ = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(trusted_->path()));
        moved_ = true;
    }
    // Back to the machine's temporary folder, once the program folder is made.
    void restore() {
        if (!moved_)
            return;
        moved_ = false;
        if (had_)
            qputenv("TMPDIR", saved_);
        else
            qunsetenv("TMPDIR");
    }
    ~FolderPlace() { restore(); }
    FolderPlace(const FolderPlace&) = delete;
    FolderPlace& operator=(const FolderPlace&) = delete;

    // Why the case cannot be tried here; empty when it can.
    QString unavailable() const {
        return trusted_ && !trusted_->isValid() ? trusted_->why() : QString();
    }

private:
    std::optional<TrustedFolder> trusted_;
    QByteArray saved_;
    bool had_ = false;
    bool moved_ = false;
};

class EveryEnding : public ::testing::TestWithParam<Case> {};

TEST_P(EveryEnding, LeavesTheSheetOfTheRunWithHowItEnded) {
    const Case& c = GetParam();
    const BerlinClock berlin;
    FolderPlace place(c.station.command);
    if (!place.unavailable().isEmpty())
        GTEST_SKIP() << place.unavailable().toStdString();
    BenchConfig config = BenchWindow::defaultConfig();
    config.ignoreRampDown = c.ending == Ending::ByHandAtNextRun;
    BenchWindow b(config);
    place.restore();
    Expected e{.program = QStringLiteral("Tessaline"),
               .release = QStringLiteral("3.4"),
               .lamp = QStringLiteral("L1"),
               .instrumentNumber = QStringLiteral("071"),
               .target = BenchWindow::Target,
               .calShuntVoltage = 0.8f,
               .resistance = 0.1,
               .device = b.folder.file(QStringLiteral("ports/com1")),
               .dvm = QString::fromLatin1(b.model.identification()).trimmed(),
               .station = c.station,
               .runFile = QFileInfo(RunFile).fileName(),
               .how = QString::fromLatin1(c.how),
               .completedBy = QString::fromLatin1(c.completedBy)};
    writeStationIni(b.folder, c.station, e);
    // The devices' marks for the whole computer, in a folder of the test's.
    const QTemporaryDir marks;
    b.folder.write(QStringLiteral("ports/com1"), {});
    AdapterLine line(b.line, e.device);
    if (c.ending == Ending::Signal)
        b.rig.watchSignals();
    b.rig.open(line);
    b.w->safety().setDeviceMarks(marks.path());
    endTheRun(b, c, line, marks.path());

    const Result<Sheet> sheet = Sheet::read(b.folder.file(SheetFile));
    ASSERT_TRUE(sheet.ok()) << sheet.why().toStdString() << " in "
                            << QDir(b.folder.dataFolder()).entryList().join(' ').toStdString();
    ASSERT_EQ(sheet->runs.size(), 1);
    const SheetRun& run = sheet->runs.first();
    const RunSheetStart& s = run.start;
    EXPECT_EQ(s.program, QStringLiteral("Tessaline"));
    EXPECT_EQ(s.release, QStringLiteral("3.4"));
    EXPECT_EQ(s.operatorLogin, OperatorIdentity::current().login);
    EXPECT_EQ(s.lamp, QStringLiteral("L1"));
    EXPECT_EQ(s.instrumentNumber, QStringLiteral("071"));
    EXPECT_EQ(s.targetCurrent, BenchWindow::Target);
    EXPECT_EQ(s.calShuntVoltage, 0.8f);
    EXPECT_EQ(s.shuntName, QStringLiteral("A"));
    EXPECT_NEAR(s.shuntResistance.toDouble(), 0.1, 1e-6);
    EXPECT_EQ(s.port, 1);
    EXPECT_EQ(s.dvmIdentification, QString::fromLatin1(b.model.identification()).trimmed());
    EXPECT_EQ(s.start.date(), QDate(2012, 1, 23));
    EXPECT_EQ(run.firstLine, 2);
    ASSERT_TRUE(run.end) << c.name;
    EXPECT_EQ(run.end->how, QString::fromLatin1(c.how));
    EXPECT_TRUE(run.end->lampTestLogRecordWritten);
    EXPECT_EQ(run.completedBy, QString::fromLatin1(c.completedBy));
    // The file as the run left it: unchanged since, with the run's end on the sheet.
    const SheetVerdict verdict = SheetCheck::verify(b.folder.file(RunFile));
    EXPECT_EQ(verdict.kind, SheetVerdict::Kind::Unchanged) << verdict.text().toStdString();
    EXPECT_FALSE(eventLog(b).contains(QStringLiteral(".sheet"))) << eventLog(b).toStdString();
    expectSheet(b.folder, e);
}

INSTANTIATE_TEST_SUITE_P(
    ProgramRunSheet, EveryEnding,
    // Station.ini: rule, figures, command.
    ::testing::Values(
        Case{"lamp off", Ending::LampOff, RunEvents::ByLampOff, "the program", {true, true, true}},
        Case{"exit", Ending::Exit, RunEvents::ByExit, "the program", {true, false, false}},
        Case{"signal", Ending::Signal, "SIGTERM", "the program", {}},
        Case{"guard", Ending::Guard, RunEvents::ByGuard, "the files", {false, true, false}},
        Case{"next start",
             Ending::NextStart,
             RunEvents::ByRecovery,
             "the files",
             {false, false, true}},
        Case{"by hand at the next run",
             Ending::ByHandAtNextRun,
             RunEvents::ByHand,
             "the files",
             {true, true, false}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// TessalineClassic writes its sheet as Tessaline does, naming itself: its release, its lamp, no
// instrument number (it asks for none), completed by its own "Turn Lamp Off".
TEST(ProgramRunSheet, TessalineClassicLeavesACompleteSheetOfItsOwn) {
    const BerlinClock berlin;
    ReleaseRig<ClassicRelease> rig(
        {"\"Current\",7.9\r\n\"A\",\"0.1\"\r\n", WindowRig::settings("0.79")});
    BenchConfig config = BenchWindow::defaultConfig();
    config.release = BenchConfig::Release::Classic;
    const QTemporaryDir marks;
    rig.folder.write(QStringLiteral("ports/com1"), {});
    AdapterLine line(rig.bench(config), rig.folder.file(QStringLiteral("ports/com1")));
    rig.open(line);
    rig.w->safety().setDeviceMarks(marks.path());
    rig.answerNames(QStringLiteral("C1"));
    rig.platform.expectInput(QStringLiteral("Please Enter A Name For The Output File"),
                             QStringLiteral("LampCal.CSV"));
    rig.stopAt(rig.platform.elapsedMs() + 2 * 60 * 1000);
    rig.w->cmdStart_Click();
    ASSERT_TRUE(rig.stopped());
    EXPECT_EQ(rig.model().setCurrent(), 0.0);

    expectSheet(rig.folder, {.program = QStringLiteral("TessalineClassic"),
                             .release = QStringLiteral("3.2"),
                             .lamp = QStringLiteral("C1"),
                             .target = 7.9f,
                             .calShuntVoltage = 0.79f,
                             .resistance = 0.1,
                             .device = rig.folder.file(QStringLiteral("ports/com1")),
                             .dvm = QString::fromLatin1(rig.model().identification()).trimmed(),
                             .runFile = QStringLiteral("LampCal.CSV"),
                             .how = QString::fromLatin1(RunEvents::ByLampOff),
                             .completedBy = QStringLiteral("the program")});
    const SheetVerdict verdict =
        SheetCheck::verify(rig.folder.file(QStringLiteral("Data/LampCal.CSV")));
    EXPECT_EQ(verdict.kind, SheetVerdict::Kind::Unchanged) << verdict.text().toStdString();
}

// The guard and the next start complete the sheet of a run they end from the files alone;
// where they cannot (the sheet's new text has nowhere to go, or the sheet is none), the event
// log says so and the ramp-down is done all the same.
struct Spoilt {
    const char* name;
    Ending ending; // Guard or NextStart
    bool unreadable;
};

void PrintTo(const Spoilt& c, std::ostream* os) {
    *os << c.name;
}

class SheetNotCompleted : public ::testing::TestWithParam<Spoilt> {};

TEST_P(SheetNotCompleted, IsSaidInTheEventLogAndTheRampDownIsDone) {
    const Spoilt& c = GetParam();
    BenchWindow b;
    b.open();
    runAndKill(b, InThirdPass);
    ASSERT_TRUE(b.folder.exists(QStringLiteral("Run.journal")));
    if (c.unreadable)
        b.folder.write(SheetFile, "{\"format\": \"tessaline run sh");
    else
        ASSERT_TRUE(QDir().mkpath(b.folder.file(SheetFile + QStringLiteral(".tmp/blocked"))));
    const QByteArray before = b.folder.read(SheetFile);

    endTheDeadProgramsRun(b, c.ending, b.line);
    EXPECT_EQ(b.model.setCurrent(), 0.0);
    EXPECT_EQ(b.model.voltageSetting(), 0.0);
    EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
    EXPECT_EQ(b.folder.read(SheetFile), before);

    const QStringList said =
        eventLog(b).split(QStringLiteral("\r\n")).filter(QStringLiteral("run sheet"));
    ASSERT_EQ(said.size(), 1) << eventLog(b).toStdString();
    EXPECT_TRUE(
        said[0].contains(QFileInfo(RunFile).fileName() + QStringLiteral(" could not be completed")))
        << said[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(ProgramRunSheet, SheetNotCompleted,
                         ::testing::Values(Spoilt{"guard_unwritable", Ending::Guard, false},
                                           Spoilt{"guard_unreadable", Ending::Guard, true},
                                           Spoilt{"next_start_unwritable", Ending::NextStart,
                                                  false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sheet that cannot be written stops nothing: the run goes on with its records, the event log
// says so once, and the status bar while it lasts.
TEST(ProgramRunSheet, ASheetThatCannotBeWrittenIsSaidAndStopsNothing) {
    BenchWindow b;
    b.open();
    // A folder where the sheet's new text is written first: the sheet cannot be replaced.
    ASSERT_TRUE(QDir().mkpath(b.folder.file(SheetFile + QStringLiteral(".tmp/blocked"))));
    b.run(BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs + 1000);
    EXPECT_GE(b.passes(), 4);
    b.expectRecords(b.passes());
    EXPECT_EQ(lampLogRecords(b), 1);
    EXPECT_EQ(eventLog(b).count(QStringLiteral(".sheet cannot be written")), 1)
        << eventLog(b).toStdString();
    const QStringList status = b.statusByPass();
    ASSERT_GE(status.size(), 2);
    EXPECT_TRUE(status[1].contains(QStringLiteral("run sheet not written")))
        << status[1].toStdString();
    b.expectSafeEnd();
}

} // namespace
