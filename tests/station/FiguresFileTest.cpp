#include "SampleFigures.h"
#include "TrustedFolder.h"

#include "station/FiguresFile.h"
#include "support/QtPrinters.h"
#include "support/SystemError.h"
#include "support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The figures file as node_exporter's textfile collector reads it: the text exposition
// format, checked by Prometheus's own promtool where the machine has it.

namespace {

// A run with a lamp name that needs the format's escaping.
Figures midRun() {
    return sampleFigures(QStringLiteral("Tessaline"), QStringLiteral("UV \"17\" \\ Süd} 1"));
}

// The value of the one sample of `name` with `labels`, as written; empty when there is none.
QByteArray sample(const QByteArray& text, const QByteArray& name, const QByteArray& labels) {
    const QByteArray head = name + '{' + labels + "} ";
    QByteArray found;
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(head)) {
            EXPECT_TRUE(found.isEmpty()) << "two samples of " << head.toStdString();
            found = line.mid(head.size());
        }
    return found;
}

const QByteArray Labels = R"(program="Tessaline",lamp="UV \"17\" \\ Süd} 1")";

// promtool's verdict on `text`: empty when it has nothing to say; nullopt without promtool.
std::optional<QString> promtoolCheck(const QByteArray& text) {
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        return std::nullopt;
    TestProcess p(promtool, {QStringLiteral("check"), QStringLiteral("metrics")},
                  TestProcess::Setup::merged());
    p.write(text);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    const QString said = QString::fromUtf8(p.readAll());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(said);
    return said.trimmed();
}

TEST(FiguresFileTest, EveryFigureOnceWithItsLabelsAndExactValue) {
    Figures run = midRun();
    run.writtenSeconds = 1796203612.25;
    const QByteArray text = FiguresFile::text(run);
    const struct {
        const char* name;
        const char* type;
        QByteArray value;
    } figures[] = {
        {"tessaline_figures_written_timestamp_seconds", "gauge", "1796203612.25"},
        {"tessaline_run_active", "gauge", "1"},
        {"tessaline_run_start_timestamp_seconds", "gauge", "1796198400"},
        {"tessaline_last_pass_timestamp_seconds", "gauge", "1796203611"},
        {"tessaline_target_current_amperes", "gauge", "8"},
        {"tessaline_supply_current_amperes", "gauge", "7.984512"},
        {"tessaline_shunt_voltage_volts", "gauge", "0.7999962"},
        {"tessaline_shunt_calibrated_volts", "gauge", "0.8"},
        {"tessaline_current_deviation_percent", "gauge", "-0.000475"},
        {"tessaline_lamp_voltage_volts", "gauge", "97.86671"},
        {"tessaline_passes_total", "counter", "792"},
        {"tessaline_passes_in_band_total", "counter", "771"},
        {"tessaline_corrections_total", "counter", "21"},
        {"tessaline_corrections_refused_total", "counter", "2"},
        {"tessaline_serial_line_up", "gauge", "0"},
        {"tessaline_guard_up", "gauge", "1"},
        // No run has ended yet.
        {"tessaline_last_run_end_timestamp_seconds", "gauge", "0"},
    };
    for (const auto& f : figures) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(sample(text, f.name, Labels), f.value);
        EXPECT_TRUE(text.contains(QByteArray("\n# TYPE ") + f.name + ' ' + f.type + '\n'));
        EXPECT_TRUE(text.contains(QByteArray("# HELP ") + f.name + ' '));
    }
    // Every kind is there from 0, whether or not a rule looks for it yet.
    EXPECT_TRUE(text.contains("# TYPE tessaline_events_total counter\n"));
    for (const EventKindName& row : EventKindNames) {
        const QString kind = eventKindName(row.kind);
        const QByteArray expected = kind == QLatin1String("line-failed")        ? "2"
                                    : kind == QLatin1String("line-back")        ? "1"
                                    : kind == QLatin1String("station-settings") ? "3"
                                                                                : "0";
        EXPECT_EQ(sample(text, "tessaline_events_total", Labels + ",kind=\"" + kind.toUtf8() + '"'),
                  expected)
            << kind.toStdString();
    }
    EXPECT_EQ(sample(text, "tessaline_events_total", Labels + R"(,kind="station-settings")"), "3");
    // Every way a run ends is there, all 0 before the first end.
    EXPECT_TRUE(text.contains("# TYPE tessaline_last_run_end_reason gauge\n"));
    for (const RunEnd how : Figures::runEnds())
        EXPECT_EQ(sample(text, "tessaline_last_run_end_reason",
                         Labels + ",reason=\"" + Figures::runEndName(how).toUtf8() + '"'),
                  "0");
    // The lamp's stability and light only once someone knows them.
    EXPECT_FALSE(text.contains("tessaline_lamp_stable"));
    EXPECT_FALSE(text.contains("tessaline_lamp_voltage_drift"));
    EXPECT_FALSE(text.contains("tessaline_lamp_lit"));

    Figures stable = midRun();
    stable.lampStable = true;
    stable.lampDriftPctPerMin = -0.0042;
    stable.lampLit = false;
    stable.lastRunEnd = Figures::RunEnded{RunEnd::Guard, 1796190000};
    const QByteArray withLamp = FiguresFile::text(stable);
    EXPECT_EQ(sample(withLamp, "tessaline_lamp_stable", Labels), "1");
    EXPECT_EQ(sample(withLamp, "tessaline_lamp_voltage_drift_percent_per_minute", Labels),
              "-0.0042");
    EXPECT_EQ(sample(withLamp, "tessaline_lamp_lit", Labels), "0");
    EXPECT_EQ(sample(withLamp, "tessaline_last_run_end_reason", Labels + R"(,reason="guard")"),
              "1");
    EXPECT_EQ(sample(withLamp, "tessaline_last_run_end_reason", Labels + R"(,reason="lamp-off")"),
              "0");
    EXPECT_EQ(sample(withLamp, "tessaline_last_run_end_timestamp_seconds", Labels), "1796190000");

    for (const QByteArray& t : {text, withLamp}) {
        const auto verdict = promtoolCheck(t);
        if (!verdict)
            GTEST_SKIP() << "promtool is missing (Debian's prometheus package; ./test installs it)";
        EXPECT_EQ(*verdict, QString()) << t.toStdString();
    }
}

TEST(FiguresFileTest, NamesOneFilePerProgram) {
    EXPECT_EQ(FiguresFile::fileName(QStringLiteral("Tessaline")), QStringLiteral("tessaline.prom"));
    EXPECT_EQ(FiguresFile::fileName(QStringLiteral("TessalineClassic")),
              QStringLiteral("tessalineclassic.prom"));
}

class FiguresWriteTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString file() const { return dir_.filePath(QStringLiteral("tessaline.prom")); }
    QByteArray read() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir_;
};

// node_exporter must only ever see a whole file: the old one or the new one, never one being
// written. Every pass puts a new file in the old one's place.
TEST_F(FiguresWriteTest, ReplacesTheFileWholeThroughANameNodeExporterDoesNotRead) {
    Figures f = midRun();
    ASSERT_TRUE(FiguresFile::write(dir_.path(), f));
    struct stat before {};
    ::stat(QFile::encodeName(file()).constData(), &before);

    f.passes = 793;
    ASSERT_TRUE(FiguresFile::write(dir_.path(), f));
    struct stat after {};
    ::stat(QFile::encodeName(file()).constData(), &after);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(read(), FiguresFile::text(f));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("tessaline.prom")});
}

TEST_F(FiguresWriteTest, IsReadableByEveryoneWhateverTheUmask) {
    const mode_t old = ::umask(077);
    const Result<void> written = FiguresFile::write(dir_.path(), midRun());
    ::umask(old);
    ASSERT_TRUE(written) << written.why().toStdString();
    struct stat st {};
    ::stat(QFile::encodeName(file()).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The metrics folder is shared by the operators: one's program that died mid-write leaves a
// temporary file the next one may not open.
TEST_F(FiguresWriteTest, ATemporaryFileLeftByAnotherOperatorIsNoHindrance) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root, to leave a file of the user nobody";
    const QString temp = file() + QStringLiteral(".tmp");
    QFile t(temp);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("half a file");
    t.close();
    ASSERT_EQ(::chown(QFile::encodeName(temp).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(temp).constData(), 0600), 0);
    // A root process may open any file: only a user that is not root shows the hindrance.
    const uid_t me = ::geteuid();
    ASSERT_EQ(::chown(QFile::encodeName(dir_.path()).constData(), 1, 1), 0);
    ASSERT_EQ(::seteuid(1), 0);
    const Result<void> written = FiguresFile::write(dir_.path(), midRun());
    ASSERT_EQ(::seteuid(me), 0);
    EXPECT_TRUE(written) << written.why().toStdString();
    EXPECT_EQ(read(), FiguresFile::text(midRun()));
}

TEST_F(FiguresWriteTest, AFolderThatCannotBeWrittenIsAFailureWithItsReason) {
    const Result<void> written =
        FiguresFile::write(dir_.filePath(QStringLiteral("gone")), midRun());
    EXPECT_FALSE(written);
    EXPECT_EQ(written.why(), dir_.filePath(QStringLiteral("gone: ")) + systemError(ENOENT));
}

// Nothing in the metrics folder is ever opened: what stands under the file's name (a link
// someone put there to another file, a FIFO) is replaced, never followed or waited on.
TEST_F(FiguresWriteTest, WhatStandsUnderTheNameIsReplacedNeverOpened) {
    const QString secret = dir_.filePath(QStringLiteral("secret"));
    writeFile(secret, "tessaline_secret 42\n", 0600);
    const QByteArray name = QFile::encodeName(file());
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link", [&] { ASSERT_EQ(::symlink("secret", name.constData()), 0); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(name.constData(), 0644), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(name.constData());
        c.plant();
        const Result<void> written = FiguresFile::write(dir_.path(), midRun());
        ASSERT_TRUE(written) << written.why().toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat(name.constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read(), FiguresFile::text(midRun()));
        QFile kept(secret);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "tessaline_secret 42\n");
        EXPECT_EQ(QFileInfo(secret).permissions() & QFileDevice::ReadOther, 0);
    }
}

// node_exporter publishes whatever lies in the folder: figures go only where nobody else can
// put a file of their own beside them, and never through a link to a folder.
TEST_F(FiguresWriteTest, AFolderOthersMayWriteOrALinkToOneIsRefused) {
    const QString open = dir_.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkdir(open));
    ::chmod(QFile::encodeName(open).constData(), 01777);
    const QString link = dir_.filePath(QStringLiteral("link"));
    const QString mine = dir_.filePath(QStringLiteral("mine"));
    ASSERT_TRUE(QDir().mkdir(mine));
    ASSERT_EQ(::symlink("mine", QFile::encodeName(link).constData()), 0);
    const struct {
        QString folder;
        QString why;
    } cases[] = {
        {open, open + QStringLiteral(": others may write in it")},
        {link, link + QStringLiteral(" is a link, which is not followed here")},
    };
    for (const auto& c : cases) {
        const Result<void> written = FiguresFile::write(c.folder, midRun());
        EXPECT_FALSE(written);
        EXPECT_EQ(written.why(), c.why);
        EXPECT_FALSE(QFileInfo::exists(c.folder + QStringLiteral("/tessaline.prom")));
    }
    EXPECT_TRUE(QDir(mine).isEmpty());
}

} // namespace
