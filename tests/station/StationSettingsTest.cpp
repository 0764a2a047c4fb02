/*
 * Runs StationSettings::read on real Station.ini files and compares what comes back: the metrics
 * folder, the event command, the lamp rule and the exact list of problems. A fixture holds the
 * program folder and the path of the system's file, and each test writes one or both, reads them,
 * and often rewrites and reads again. Most tests are tables: a row gives a file's text or a change
 * to the file system, with the result and message expected. Placeholders such as <F> stand for
 * paths known only at run time and are filled in before use. Rows share one folder, so a loop has
 * to undo what a row changed before the next one starts.
 */
#include "TrustedFolder.h"

#include "station/StationSettings.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

#include <pwd.h>

#include <sys/stat.h>
#include <unistd.h>

// Station.ini as an operator and an administrator write it, in real files: a program folder
// and a stand-in for /etc/tessaline/Station.ini in a folder that only this user can change.

namespace {

// googletest builds a new fixture object for each test, so files left by one test are not there
// for the next. Rows of a table inside one test do share them.
class StationSettingsTest : public ::testing::Test {
protected:
    // Only the program folder is made here. No Station.ini is written, so a test that writes
    // neither file reads the defaults.
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running, so the folder's reason is shown
        // instead of a row of refusals that have nothing to do with the case.
        if (!folder_.isValid())
            GTEST_SKIP() << folder_.why().toStdString();
        program_ = folder_.mkdir(QStringLiteral("program"));
        system_ = folder_.file(QStringLiteral("etc/Station.ini"));
    }

    // `text` with every <F> the test's folder.
    QByteArray filled(QByteArray text) const {
        // The text comes by value, so the replacement works on the caller's copy and a table's row
        // keeps its placeholder. It serves both the ini text and the expected messages, which
        // keeps the two in step.
        return text.replace("<F>", QFile::encodeName(folder_.path()));
    }
    // Replaces the program folder's whole file, so keys of an earlier call are gone unless written
    // again. The path returned is the one that the expected problems begin with.
    QString writeLocal(const QByteArray& text, int mode = 0644) const {
        return folder_.write(QStringLiteral("program/Station.ini"), filled(text), mode);
    }
    // Writes to the same path as system_, which read() passes as the system's file.
    void writeSystem(const QByteArray& text) const {
        folder_.write(QStringLiteral("etc/Station.ini"), filled(text));
    }
    // Reads the files anew on each call, so a test can change them between two calls and compare
    // the results.
    StationSettings read() const { return StationSettings::read(program_, system_); }

    TrustedFolder folder_;
    QString program_;
    QString system_;
};

// One problem a line, as a std::string that a googletest message can stream.
std::string joined(const QStringList& problems) {
    return problems.join(QLatin1Char('\n')).toStdString();
}

// Each row is a whole program folder's Station.ini, with no system file beside it, and expects one
// problem or none. Both readers get the row: the full one, and readLampRule, which is to give the
// same lamp rule but only the problems that touch it.
TEST_F(StationSettingsTest, ReadsWhatItKnowsAndTurnsOffOnlyWhatItCannotUse) {
    // Expected by the row with <F>/metrics and by the one with ../metrics alike: a relative folder
    // counts from the file's own folder, so program/../metrics has to come back as this path.
    const QString metrics = folder_.mkdir(QStringLiteral("metrics"));
    folder_.write(QStringLiteral("plain"), "");
    const QString local = folder_.file(QStringLiteral("program/Station.ini"));
    // The ini and the problem may hold <F>, and the problem <L> too; both are filled in by the
    // loop. An empty metricsFolder means that no figures are written.
    struct Case {
        const char* what;
        QByteArray ini;
        QString metricsFolder;
        StabilityRule lamp;
        QString problem; // the one expected, <L> the file's path; empty: none
    };
    // Sections take a bad key differently. In [metrics], intervall=5 costs the folder itself,
    // though the folder's own line is good; in [lamp], stable_window=5 is only reported and
    // stable_window_min=20 still counts. The shortest window follows from the pass: three passes
    // of 6.6 s are 19.8 s, or 0.33 minutes, so 0.3 minutes (18 s) is refused and the default 10
    // holds.
    const Case cases[] = {
        {"an empty file", "", {}, StabilityRule{}, {}},
        {"every key, with comments and blanks",
         "; the stand's own\n[metrics]\nfolder=<F>/metrics   ; for node_exporter\n"
         "[lamp]\nstable_window_min = 12\nstable_drift_pct_per_min=0.02\n",
         metrics,
         StabilityRule{12, 0.02},
         {}},
        {"a folder beside the file",
         "[metrics]\nfolder=../metrics\n",
         metrics,
         StabilityRule{},
         {}},
        {"an empty folder", "[metrics]\nfolder=\n", {}, StabilityRule{}, {}},
        {"a folder that does not exist",
         "[metrics]\nfolder=<F>/gone\n",
         {},
         StabilityRule{},
         "<L>: [metrics] folder <F>/gone does not exist; no figures file is written"},
        {"a file for a folder",
         "[metrics]\nfolder=<F>/plain\n",
         {},
         StabilityRule{},
         "<L>: [metrics] folder <F>/plain is not a folder; no figures file is written"},
        {"an unknown key beside the folder",
         "[metrics]\nfolder=<F>/metrics\nintervall=5\n",
         {},
         StabilityRule{},
         "<L>: [metrics] intervall is no setting of this program; no figures file is written"},
        {"a key outside any section",
         "folder=<F>/metrics\n",
         {},
         StabilityRule{},
         "<L>: folder is no setting of this program; it is ignored"},
        {"an unknown section", "[metrics]\nfolder=<F>/metrics\n[display]\ncolour=red\n", metrics,
         StabilityRule{}, "<L>: [display] colour is no setting of this program; it is ignored"},
        {"a comma in a value",
         "[metrics]\nfolder=<F>/a,b\n",
         {},
         StabilityRule{},
         "<L>: [metrics] folder holds a comma: write the value in double quotes; no figures "
         "file is written"},
        // A [lamp] value that cannot be used keeps its default; the other figure stands.
        {"a window that is no number",
         "[lamp]\nstable_window_min=ten\nstable_drift_pct_per_min=0.02\n",
         {},
         StabilityRule{10, 0.02},
         "<L>: [lamp] stable_window_min=ten cannot be used (a window from 0.33 (three passes) "
         "to 1440 minutes, a drift of 0 %/min or more); its default, 10, holds"},
        {"a window shorter than three passes",
         "[lamp]\nstable_window_min=0.3\n",
         {},
         StabilityRule{},
         "<L>: [lamp] stable_window_min=0.3 cannot be used (a window from 0.33 (three passes) "
         "to 1440 minutes, a drift of 0 %/min or more); its default, 10, holds"},
        {"a negative drift",
         "[lamp]\nstable_window_min=5 ; five minutes\nstable_drift_pct_per_min=-0.01\n",
         {},
         StabilityRule{5, 0.01},
         "<L>: [lamp] stable_drift_pct_per_min=-0.01 cannot be used (a window from 0.33 (three "
         "passes) to 1440 minutes, a drift of 0 %/min or more); its default, 0.01, holds"},
        {"a drift written with a decimal comma",
         "[lamp]\nstable_drift_pct_per_min=0,02\n",
         {},
         StabilityRule{},
         "<L>: [lamp] stable_drift_pct_per_min holds a comma: write the value in double quotes; "
         "its default holds"},
        {"an unknown key among the lamp's",
         "[lamp]\nstable_window=5\nstable_window_min=20\n",
         {},
         StabilityRule{20, 0.01},
         "<L>: [lamp] stable_window is no setting of this program; it is ignored"},
        {"a file QSettings cannot read",
         "[metrics\nfolder=<F>/metrics\n",
         {},
         StabilityRule{},
         "<L> cannot be read as settings; none of its settings is used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeLocal(c.ini);
        const StationSettings s = read();
        EXPECT_EQ(s.metricsFolder, c.metricsFolder);
        EXPECT_EQ(s.lampRule.windowMinutes, c.lamp.windowMinutes);
        EXPECT_EQ(s.lampRule.driftPctPerMinute, c.lamp.driftPctPerMinute);
        // No row has an [events] section, so a command here could only come from somewhere else.
        EXPECT_FALSE(s.eventCommand);
        // The order of the two replacements is free, since neither path put in holds the other's
        // placeholder; filled() works on bytes, hence the way through UTF-8.
        QString problem = QString::fromUtf8(filled(c.problem.toUtf8()));
        problem.replace(QStringLiteral("<L>"), local);
        EXPECT_EQ(s.problems, problem.isEmpty() ? QStringList() : QStringList{problem});
        // The report's reader: the same rule, and of the problems only the lamp's. (On a copy:
        // QSettings keeps a file it read, and says nothing of its faults a second time.)
        const QString copy = folder_.mkdir(QStringLiteral("copy-%1").arg(&c - cases));
        // QFile::copy does not overwrite, so the name must be free first.
        QFile::remove(copy + QStringLiteral("/Station.ini"));
        ASSERT_TRUE(QFile::copy(local, copy + QStringLiteral("/Station.ini")));
        const StationSettings::LampSection lamp = StationSettings::readLampRule(copy, system_);
        // The text already names the first file; only the path differs in what the second reader
        // should say.
        problem.replace(local, copy + QStringLiteral("/Station.ini"));
        EXPECT_EQ(lamp.rule.windowMinutes, c.lamp.windowMinutes);
        EXPECT_EQ(lamp.rule.driftPctPerMinute, c.lamp.driftPctPerMinute);
        // A file that cannot be parsed costs the lamp's values too, so that problem belongs to
        // both readers. A problem of [metrics] or of an unknown section is left out of the second
        // one's list.
        const bool lampsProblem = c.problem.contains(QLatin1String("[lamp]")) ||
                                  c.problem.contains(QLatin1String("cannot be read"));
        EXPECT_EQ(lamp.problems, lampsProblem ? QStringList{problem} : QStringList());
    }
}

// The defaults stand here as numbers, whereas the table's StabilityRule{} would follow a change of
// them. Changing a default therefore shows up in this test.
TEST_F(StationSettingsTest, NoFileChangesNothing) {
    const StationSettings s = read();
    EXPECT_TRUE(s.metricsFolder.isEmpty());
    EXPECT_FALSE(s.eventCommand);
    EXPECT_EQ(s.lampRule.windowMinutes, 10);
    EXPECT_EQ(s.lampRule.driftPctPerMinute, 0.01);
    EXPECT_TRUE(s.problems.isEmpty());
}

// Five pairs of files in turn. The lamp's figures merge key by key, the program folder's winning;
// for the command and the metrics folder the system's file decides as soon as it has the key, even
// with an empty value.
TEST_F(StationSettingsTest, TheProgramFolderOverridesTheSystemButNeverItsCommandNorItsFigures) {
    const QString systemCommand = folder_.installProbe(QStringLiteral("sbin/lamp-alert"));
    const QString localCommand = folder_.installProbe(QStringLiteral("bin/my-alert"));
    const QString metrics = folder_.mkdir(QStringLiteral("metrics"));
    // It has to exist: a metrics folder that does not is reported and dropped, which would look
    // the same as a system file that was not read.
    folder_.mkdir(QStringLiteral("other-metrics"));

    // The system's file alone.
    writeSystem("[metrics]\nfolder=<F>/other-metrics\n[events]\ncommand=<F>/sbin/lamp-alert\n"
                "[lamp]\nstable_window_min=20\n");
    StationSettings s = read();
    ASSERT_TRUE(s.eventCommand) << joined(s.problems);
    EXPECT_EQ(s.eventCommand->path, systemCommand);
    EXPECT_EQ(s.metricsFolder, folder_.file(QStringLiteral("other-metrics")));
    EXPECT_EQ(s.lampRule.windowMinutes, 20);

    // The program folder's file changes the drift and keeps the window; it cannot change the
    // command nor where the figures go, nor turn the command off with a key of its own.
    const QString local = writeLocal("[metrics]\nfolder=<F>/metrics\n[events]\n"
                                     "command=<F>/bin/my-alert\nkind=all\n"
                                     "[lamp]\nstable_drift_pct_per_min=0.05\n");
    s = read();
    ASSERT_TRUE(s.eventCommand) << joined(s.problems);
    EXPECT_EQ(s.eventCommand->path, systemCommand);
    EXPECT_EQ(s.metricsFolder, folder_.file(QStringLiteral("other-metrics")));
    // 20 comes from the system's file and 0.05 from the program folder's: setting one lamp key
    // does not put the other back to its default of 10.
    EXPECT_EQ(s.lampRule.windowMinutes, 20);
    EXPECT_EQ(s.lampRule.driftPctPerMinute, 0.05);
    // The whole list is compared, so the order counts as well: the unknown key, then the ignored
    // command, then the ignored folder.
    EXPECT_EQ(s.problems,
              QStringList({local + QStringLiteral(": [events] kind is no setting of this "
                                                  "program; it is ignored"),
                           local + QStringLiteral(": [events] command is ignored: ") + system_ +
                               QStringLiteral(" names the event command"),
                           local + QStringLiteral(": [metrics] folder is ignored: ") + system_ +
                               QStringLiteral(" names the metrics folder")}));

    // An empty folder in the system's file is a decision too: no figures.
    writeSystem("[metrics]\nfolder=\n");
    writeLocal("[metrics]\nfolder=<F>/metrics\n");
    s = read();
    EXPECT_TRUE(s.metricsFolder.isEmpty());

    // An empty command in the system's file is a decision too: no command.
    writeSystem("[events]\ncommand=\n");
    writeLocal("[events]\ncommand=<F>/bin/my-alert\n");
    s = read();
    EXPECT_FALSE(s.eventCommand);
    // The same bin/my-alert is accepted in the next step, so it is the system's empty key that
    // keeps it out here, and the user is told of it.
    EXPECT_EQ(s.problems.size(), 1);

    // A system file that says nothing of them leaves them to the program folder's.
    writeSystem("[lamp]\nstable_window_min=20\n");
    writeLocal("[metrics]\nfolder=<F>/metrics\n[events]\ncommand=<F>/bin/my-alert\n");
    s = read();
    EXPECT_EQ(s.metricsFolder, metrics);
    ASSERT_TRUE(s.eventCommand) << joined(s.problems);
    EXPECT_EQ(s.eventCommand->path, localCommand);
    EXPECT_TRUE(s.problems.isEmpty()) << joined(s.problems);
}

// What a command named in a file that others could change, or a command that others could
// change, would do: run under this user's name. Each case spoils one thing of a setup that
// is accepted as it stands.
TEST_F(StationSettingsTest, RunsNoCommandThatSomeoneElseCouldHaveChanged) {
    // Giving a file to another user needs root, so spoil may return false for an ordinary user. As
    // root a false is a failure, or a broken case would pass unnoticed.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<bool(const QString& program, const QString& ini, const QString& bin,
                           const QString& command)>
            spoil; // false: cannot be done here
        QString why;
    };
    const auto chmodTo = [](const QString& path, int mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
    };
    // Each lambda names only the path that it changes, in the order program folder, ini, command's
    // folder, command. The modes pick the message: 0775 opens the command to its group, while 0757
    // leaves the group without write access and opens it to everybody else. Folders count as much
    // as files, because whoever can write in a folder can put another file under the same name.
    const Case cases[] = {
        {"the command writable by its group",
         [&](auto, auto, auto, auto c) { return chmodTo(c, 0775); },
         "<C> is writable by its group"},
        {"the command writable by everyone",
         [&](auto, auto, auto, auto c) { return chmodTo(c, 0757); },
         "<C> is writable by every user"},
        {"the command another user's", [&](auto, auto, auto, auto c) { return giveToNobody(c); },
         "<C> belongs to nobody"},
        {"the command's folder writable by its group",
         [&](auto, auto, auto b, auto) { return chmodTo(b, 02775); },
         "<B> is writable by its group"},
        {"the command's folder another user's",
         [&](auto, auto, auto b, auto) { return giveToNobody(b); }, "<B> belongs to nobody"},
        {"Station.ini writable by its group",
         [&](auto, auto i, auto, auto) { return chmodTo(i, 0664); },
         "<I> is writable by its group"},
        {"Station.ini another user's", [&](auto, auto i, auto, auto) { return giveToNobody(i); },
         "<I> belongs to nobody"},
        {"Station.ini in a shared station folder",
         [&](auto p, auto, auto, auto) { return chmodTo(p, 02775); },
         "<P> is writable by its group"},
        {"the command a link to a file in an open folder",
         [&](auto, auto, auto, auto c) {
             // The link itself lies in a good folder; what is judged is the place it leads to. The
             // message therefore names the open folder, not the link's.
             const QString open = folder_.mkdir(QStringLiteral("open"), 0777);
             folder_.installProbe(QStringLiteral("open/alert"));
             return QFile::remove(c) && QFile::link(open + QStringLiteral("/alert"), c);
         },
         "<F>/open is writable by every user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString bin = folder_.mkdir(QStringLiteral("bin"));
        const QString command = folder_.installProbe(QStringLiteral("bin/alert"));
        const QString ini = writeLocal("[events]\ncommand=<F>/bin/alert\n");
        // Shows that the setup is accepted before it is spoiled, so the refusal below can only
        // come from the one change.
        StationSettings s = read();
        ASSERT_TRUE(s.eventCommand) << joined(s.problems);

        if (!c.spoil(program_, ini, bin, command)) {
            EXPECT_FALSE(root) << "a root could have done this";
            continue;
        }
        s = read();
        EXPECT_FALSE(s.eventCommand);
        QString why = c.why;
        why.replace(QStringLiteral("<C>"), command)
            .replace(QStringLiteral("<B>"), bin)
            .replace(QStringLiteral("<I>"), ini)
            .replace(QStringLiteral("<P>"), program_)
            .replace(QStringLiteral("<F>"), folder_.path());
        ASSERT_EQ(s.problems.size(), 1);
        // Only the beginning is compared, which leaves open what follows the reason. The command
        // is named as Station.ini gives it, even when the reason lies in a link's target.
        EXPECT_TRUE(s.problems[0].startsWith(ini + QStringLiteral(": [events] command ") +
                                             folder_.file(QStringLiteral("bin/alert")) +
                                             QStringLiteral(" is not run: ") + why))
            << s.problems[0].toStdString();

        // Undone for the next case.
        QFile::remove(ini);
        QDir(bin).removeRecursively();
        QDir(folder_.file(QStringLiteral("open"))).removeRecursively();
        // The program folder stays for all cases. Left at 02775 it would have the next case's
        // unspoiled setup refused.
        chmodTo(program_, 0755);
        EXPECT_EQ(::lchown(QFile::encodeName(program_).constData(), ::geteuid(), ::getegid()), 0);
    }
}

// The figures go where nobody but root and this user can put a file beside them (node_exporter
// publishes all it finds there), or, in a folder of root's with the sticky bit that every
// operator may write, into this user's own folder in it.
TEST_F(StationSettingsTest, FiguresGoOnlyWhereNobodyElseCanPlantAFile) {
    // As for the commands: a case that cannot be made is passed over for an ordinary user and is a
    // failure for root.
    const bool root = ::geteuid() == 0;
    const auto chmodTo = [](const QString& path, int mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
    };
    struct Case {
        const char* what;
        std::function<bool(const QString& metrics)> make; // false: cannot be done here
        QString folder;                                   // where the figures go; empty: refused
        QString why;                                      // after "[metrics] folder <F>/metrics "
    };
    // In a shared folder the user's own folder bears the login name, taken from the effective user
    // id, the same id that the folder's owner is compared with below.
    const QString login = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    // <M> is the metrics folder as configured and <L> the login name, not the file's path as in
    // the first table. The mode alone does not decide: 0777 is refused, while 01777 on a folder of
    // root's is accepted, because the sticky bit keeps users from removing or renaming each
    // other's entries. The folder above counts too, as the case that opens <F> shows.
    const Case cases[] = {
        {"this user's folder", [](auto) { return true; }, "<M>", {}},
        {"a link to it",
         [&](auto m) {
             // The setting has to come back as the folder the link leads to: FiguresFile::write
             // refuses a folder that is itself a link, so the configured path would fail at each
             // pass.
             return QDir(m).rename(m, m + QStringLiteral("-real")) &&
                    QFile::link(m + QStringLiteral("-real"), m);
         },
         "<M>-real",
         {}},
        {"writable by its group (the earlier package's 2775)",
         [&](auto m) { return chmodTo(m, 02775); },
         {},
         "cannot hold figures that others could not change: <M> is writable by its group"},
        {"writable by everyone, without the sticky bit",
         [&](auto m) { return chmodTo(m, 0777); },
         {},
         "cannot hold figures that others could not change: <M> is writable by every user"},
        {"in a folder others may write",
         [&](auto) { return chmodTo(folder_.path(), 0777); },
         {},
         "cannot hold figures that others could not change: <F> is writable by every user"},
        {"another user's",
         [&](auto m) { return giveToNobody(m); },
         {},
         "cannot hold figures that others could not change: <M> belongs to nobody"},
        {"root's, sticky, open to every operator: this user's own folder in it",
         [&](auto m) { return root && chmodTo(m, 01777); },
         "<M>/<L>",
         {}},
        {"root's and sticky, where another user made this user's folder first",
         [&](auto m) {
             // As root, the metrics folder belongs to root already, so the sticky bit completes
             // the shared setup. The folder with the login name then exists but has another owner,
             // and it must be refused rather than taken over.
             return root && chmodTo(m, 01777) && QDir(m).mkdir(login) &&
                    giveToNobody(m + QLatin1Char('/') + login);
         },
         {},
         "is shared, and <M>/<L> in it is not this user's own folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString metrics = folder_.mkdir(QStringLiteral("metrics"));
        const QString ini = writeLocal("[metrics]\nfolder=<F>/metrics\n");
        if (!c.make(metrics)) {
            EXPECT_FALSE(root) << "a root could have done this";
            continue;
        }
        const StationSettings s = read();
        const auto filledIn = [&](QString text) {
            return text.replace(QStringLiteral("<M>"), metrics)
                .replace(QStringLiteral("<L>"), login)
                .replace(QStringLiteral("<F>"), folder_.path());
        };
        EXPECT_EQ(s.metricsFolder, filledIn(c.folder));
        EXPECT_EQ(s.problems, c.why.isEmpty()
                                  ? QStringList()
                                  : QStringList{ini + QStringLiteral(": [metrics] folder ") +
                                                metrics + QLatin1Char(' ') + filledIn(c.why) +
                                                QStringLiteral("; no figures file is written")});
        // Looks at the row's text before it is filled in, which picks the one case where the
        // user's own folder is expected. Nothing in the test makes that folder, so reading the
        // settings must have done so.
        if (c.folder.endsWith(QLatin1String("<L>"))) {
            const QFileInfo own(s.metricsFolder);
            EXPECT_EQ(own.ownerId(), ::geteuid());
            // Qt keeps one hexadecimal digit for each class: owner 0x7000, current user 0x0700,
            // group 0x0070, others 0x0007. 0x755 thus reads like the octal mode 0755, and the mask
            // drops the owner's digit, which the right side does not set.
            EXPECT_EQ(own.permissions() & 0x777, QFileDevice::Permissions(0x755) & 0x777);
        }
        // Undone for the next case.
        chmodTo(folder_.path(), 0755);
        // lchown acts on a link itself and not on what it leads to. It has to come before the
        // removal, while something still stands under the name.
        EXPECT_EQ(::lchown(QFile::encodeName(metrics).constData(), ::geteuid(), ::getegid()), 0);
        // Takes away the link of the second case. On a real folder it fails without harm and the
        // next line clears it; the other way round, the removal would go through the link into its
        // target.
        QFile::remove(metrics);
        QDir(metrics).removeRecursively();
        QDir(metrics + QStringLiteral("-real")).removeRecursively();
    }
}

// Station.ini lies in the station folder, which every operator may write: in its place a link
// to another operator's file is not read (nor its keys said in the event log), a FIFO does not
// hold the start up, and a huge file is no settings file.
TEST_F(StationSettingsTest, AStationIniThatIsNoPlainFileIsNotRead) {
    // The key is there to be noticed: were the link followed, secret_key would be reported as an
    // unknown setting and its name would reach the problems, which the last check of the loop
    // looks for.
    const QString secret =
        folder_.write(QStringLiteral("private.ini"), "[diary]\nsecret_key=1\n", 0600);
    const QString local = program_ + QStringLiteral("/Station.ini");
    const QByteArray name = QFile::encodeName(local);
    // Each case spoils only the kind or size of the file. Opening a FIFO to read normally waits
    // for a writer, so a reader that did so would hang this test instead of failing it. The huge
    // file is one valid comment line, 102403 bytes against the limit of 65536, so nothing but its
    // length can be the reason.
    const struct {
        const char* what;
        std::function<void()> make;
        QString why;
    } cases[] = {
        {"a link", [&] { ASSERT_TRUE(QFile::link(secret, local)); },
         local + QStringLiteral(" is a link, which is not followed here")},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(name.constData(), 0644), 0); },
         local + QStringLiteral(" is not a regular file")},
        {"a huge file", [&] { writeLocal("; " + QByteArray(100 * 1024, 'x') + "\n"); },
         local + QStringLiteral(" is larger than 65536 bytes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A link or a FIFO cannot be made under a name that is taken, and a write to a link left
        // there would end up in the private file.
        QFile::remove(local);
        c.make();
        const StationSettings s = read();
        EXPECT_EQ(s.problems, QStringList{local + QStringLiteral(" cannot be read (") + c.why +
                                          QStringLiteral("); none of its settings is used")});
        EXPECT_FALSE(s.problems.join(QString()).contains(QStringLiteral("secret")));
    }
}

// A script is only as trusted as the program that runs it.
TEST_F(StationSettingsTest, AScriptRunsOnlyWithAnInterpreterNobodyElseCanChange) {
    // The ordinary case first: a script run by the system's own /bin/sh is accepted, so the
    // refusals below come from the interpreter line.
    folder_.write(QStringLiteral("bin/alert"), "#!/bin/sh\necho hi\n", 0755);
    StationSettings s = read();
    const QString ini = writeLocal("[events]\ncommand=<F>/bin/alert\n");
    s = read();
    ASSERT_TRUE(s.eventCommand) << joined(s.problems);

    // Two ways for an interpreter to be open to change: this one's folder is writable by
    // everybody, whereas python3 lies in an ordinary folder and is itself given the mode 0757.
    const QString open = folder_.mkdir(QStringLiteral("open"), 0777);
    const QString sh = folder_.installProbe(QStringLiteral("open/sh"));
    const QString tools = folder_.mkdir(QStringLiteral("tools"));
    const QString python = folder_.installProbe(QStringLiteral("tools/python3"));
    ::chmod(QFile::encodeName(python).constData(), 0757);
    // With env the interpreter is looked for along PATH. In the third case <F>/open holds no
    // python3, yet it comes before /usr/bin, so anybody could put one there that would be found
    // first; the folder alone is reason enough. The fourth finds <F>/tools/python3, past env's -S,
    // and refuses the file itself.
    const struct {
        QByteArray firstLine;
        QByteArray path; // the PATH the command gets
        QString why;
    } cases[] = {
        {"#!<F>/open/sh",
         {},
         "<A>: its interpreter <F>/open/sh: <F>/open is writable by every user"},
        {"#! <F>/tools/python3 -u",
         {},
         "<A>: its interpreter <F>/tools/python3: <F>/tools/python3 is "
         "writable by every user"},
        {"#!/usr/bin/env python3", "<F>/open:/usr/bin",
         "<A>: its interpreter python3: <F>/open is writable by every user"},
        {"#!/usr/bin/env -S python3 -u", "<F>/tools",
         "<A>: its interpreter <F>/tools/python3: <F>/tools/python3 is writable by every user"},
        {"#!sh", {}, "<A>: its interpreter sh is no whole path"},
    };
    // PATH belongs to the whole process, so it is put back right after each read, before a check
    // can end the test.
    const QByteArray path = qgetenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine.toStdString());
        // The ini keeps naming the same path, so only the script's first line and PATH change from
        // case to case.
        const QString alert =
            folder_.write(QStringLiteral("bin/alert"), filled(c.firstLine) + "\necho hi\n", 0755);
        if (!c.path.isEmpty())
            qputenv("PATH", filled(c.path));
        s = read();
        qputenv("PATH", path);
        EXPECT_FALSE(s.eventCommand);
        QString why = QString::fromUtf8(filled(c.why.toUtf8()));
        why.replace(QStringLiteral("<A>"), alert);
        ASSERT_EQ(s.problems.size(), 1);
        EXPECT_TRUE(s.problems[0].startsWith(ini + QStringLiteral(": [events] command ") + alert +
                                             QStringLiteral(" is not run: ") + why))
            << s.problems[0].toStdString();
    }
    (void)open;
    (void)sh;
    (void)tools;
}

TEST_F(StationSettingsTest, RunsOnlyAnExecutableFileNamedWithItsWholePath) {
    folder_.installProbe(QStringLiteral("bin/alert"));
    folder_.write(QStringLiteral("bin/notes.txt"), "a text", 0644);
    // bin/alert exists and can be run, so only the missing leading path is wrong with it. The last
    // case is a folder, whose execute bits do not make it a command.
    const struct {
        QByteArray command;
        QString why;
    } cases[] = {
        {"bin/alert", "it must be given with its whole path"},
        {"<F>/bin/notes.txt", "it is not an executable file"},
        {"<F>/bin/gone", "it is not an executable file"},
        {"<F>/bin", "it is not an executable file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        const QString ini = writeLocal("[events]\ncommand=" + c.command + "\n");
        const StationSettings s = read();
        EXPECT_FALSE(s.eventCommand);
        // The message is compared whole here, so nothing may follow the reason.
        EXPECT_EQ(s.problems, QStringList{ini + QStringLiteral(": [events] command ") +
                                          QString::fromUtf8(filled(c.command)) +
                                          QStringLiteral(" is not run: ") + c.why});
    }
}

// The package's commented example: as shipped it changes nothing, and every key it shows is
// one the program knows.
TEST_F(StationSettingsTest, TheShippedExampleNamesOnlyKnownKeys) {
    // STATION_EXAMPLE is a string literal that the build defines with the example's path.
    QFile example(QStringLiteral(STATION_EXAMPLE));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    const QByteArray text = example.readAll();
    writeLocal(text);
    StationSettings s = read();
    EXPECT_TRUE(s.problems.isEmpty()) << joined(s.problems);
    EXPECT_TRUE(s.metricsFolder.isEmpty());
    EXPECT_FALSE(s.eventCommand);

    // Each commented key line, "; key=value", made live.
    QByteArray live;
    int keys = 0;
    // Takes lines where a lower-case key and an equals sign directly follow the semicolon: ";
    // folder=/x" gives "folder=/x". A comment in plain words does not match, as its first word is
    // not followed by an equals sign.
    static const QRegularExpression commentedKey(QStringLiteral("^;\\s*([a-z_]+\\s*=.*)$"));
    for (const QByteArray& line : text.split('\n')) {
        const auto m = commentedKey.match(QString::fromUtf8(line));
        keys += m.hasMatch();
        // Lines that do not match are kept as they are, so section headers still stand above the
        // keys that belong to them.
        live += (m.hasMatch() ? m.captured(1).toUtf8() : line) + '\n';
    }
    // Without this count, an example whose layout no longer fits the pattern would pass with no
    // key tried at all.
    EXPECT_EQ(keys, 4);
    writeLocal(live);
    s = read();
    // Other problems are allowed: the folder or command the example names need not exist on the
    // machine that runs the test.
    for (const QString& problem : s.problems)
        EXPECT_FALSE(problem.contains(QStringLiteral("is no setting"))) << problem.toStdString();
}

} // namespace
