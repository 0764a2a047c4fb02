/*
 * Checks how a program picks the folder it keeps its files in, prepares it, and explains why that
 * folder cannot be written. The first tests feed argument lists, marker contents and an executable
 * folder into the choice and compare kind, folder and error text. The next ones call prepare() on
 * hand-filled choices, whose side effect on the process-wide umask has to be read and put back
 * around the call. The last test works on real modes and read-only mounts: it runs fully only as
 * root, and judges access for another user in a forked child that reports through a pipe.
 */
#include "app/ProgramFolderChoice.h"
#include "support/PrivateMount.h"
#include "support/ProgramFolder.h"
#include "support/Succeeded.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The choice of the folder a program keeps its files in, over a real folder tree laid
// out as an install lays it: <root>/bin/Tessaline and <root>/share/tessaline/station.

namespace {

using Kind = ProgramFolderChoice::Kind;

struct Case {
    const char* what;
    QStringList arguments; // after the program's own name
    const char* marker;    // content of share/tessaline/station; nullptr: no marker
    Kind kind;
    QString folder; // "@" stands for the tree's root; empty when an error is expected
    // Part of the expected message, not the whole of it. "" demands that there is no error; the
    // pointer is dereferenced below, so unlike `marker` it must not be nullptr.
    const char* error;
};

TEST(ProgramFolderChoice, ChoosesFromArgumentsMarkerAndExecutableFolder) {
    // Stays valid for the whole table because nothing here changes the working folder: "lab" must
    // come out as this path plus "/lab".
    const QString cwd = QDir::currentPath();
    const Case cases[] = {
        {"build or copied folder", {}, nullptr, Kind::ExecutableFolder, "@/bin", ""},
        {"installed",
         {},
         "/var/lib/tessaline\n",
         Kind::Station,
         "/var/lib/tessaline/Tessaline",
         ""},
        {"marker written on Windows, no final line end",
         {},
         " /srv/stand 2\r",
         Kind::Station,
         "/srv/stand 2/Tessaline",
         ""},
        {"only the first line counts",
         {},
         "/srv/a\n/srv/b\n",
         Kind::Station,
         "/srv/a/Tessaline",
         ""},
        {"relative marker counts from its own folder",
         {},
         "station",
         Kind::Station,
         "@/share/tessaline/station/Tessaline",
         ""},
        {"empty marker", {}, "\n", Kind::Station, "", "names no station folder"},
        {"--folder wins over the marker",
         {"--folder", "/srv/x/../y"},
         "/var/lib/tessaline",
         Kind::Given,
         "/srv/y",
         ""},
        {"--folder=DIR", {"--folder=/srv/y"}, nullptr, Kind::Given, "/srv/y", ""},
        {"relative --folder counts from the working folder",
         {"--folder", "lab"},
         nullptr,
         Kind::Given,
         cwd + "/lab",
         ""},
        {"--folder without a folder",
         {"--folder"},
         nullptr,
         Kind::Given,
         "",
         "--folder needs a value"},
        {"--folder with an empty folder",
         {"--folder="},
         nullptr,
         Kind::Given,
         "",
         "--folder needs a value"},
        {"two folders",
         {"--folder", "/a", "--folder", "/b"},
         nullptr,
         Kind::Given,
         "",
         "--folder given more than once"},
        {"a typo is no silent default",
         {"--foldr", "/a"},
         nullptr,
         Kind::Given,
         "",
         "unknown option \"--foldr\""},
        {"a typo with its value",
         {"--foldr=/a"},
         nullptr,
         Kind::Given,
         "",
         "unknown option \"--foldr\""},
        {"no other argument", {"Data"}, nullptr, Kind::Given, "", "unexpected argument \"Data\""},
        {"no toolkit option either",
         {"-platform", "offscreen"},
         nullptr,
         Kind::Given,
         "",
         "unknown option \"-platform\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each row, so a marker written for one row cannot decide the next.
        ProgramFolder root;
        QDir(root.path()).mkpath(QStringLiteral("bin"));
        // No marker and an empty one are different cases: without the file the executable folder
        // is chosen, while a file holding just "\n" still selects Station and then fails for
        // naming no folder.
        if (c.marker)
            root.write(QStringLiteral("share/tessaline/station"), c.marker);
        // Both the executable folder passed in and the expected folder are built from this
        // resolved path, so a temporary folder reached through a symbolic link does not upset the
        // comparison. It needs an existing folder: for a missing one Qt returns an empty string.
        const QString rootPath = QFileInfo(root.path()).canonicalFilePath();
        const ProgramFolderChoice choice =
            ProgramFolderChoice::choose(QStringList{QStringLiteral("Tessaline")} + c.arguments,
                                        rootPath + "/bin", QStringLiteral("Tessaline"));
        EXPECT_FALSE(choice.helpAsked);
        EXPECT_EQ(choice.kind, c.kind);
        // replace() changes the string in place and the row is const, hence the copy. "@/bin"
        // becomes the root path followed by "/bin"; a folder without "@" is compared as written.
        EXPECT_EQ(choice.folder, QString(c.folder).replace(QLatin1Char('@'), rootPath));
        // An empty expectation needs its own branch: every string contains "", so contains() would
        // let an unexpected error pass.
        if (*c.error)
            EXPECT_TRUE(choice.error.contains(QLatin1String(c.error)))
                << choice.error.toStdString();
        else
            EXPECT_EQ(choice.error, QString());
    }
}

TEST(ProgramFolderChoice, HelpIsAskedWhateverElseIsGiven) {
    for (const char* help : {"-h", "--help"}) {
        const ProgramFolderChoice choice = ProgramFolderChoice::choose(
            {QStringLiteral("TessalineClassic"), QStringLiteral("--folder"), QStringLiteral("/a"),
             QString::fromLatin1(help)},
            QStringLiteral("/opt/t/bin"), QStringLiteral("TessalineClassic"));
        EXPECT_TRUE(choice.helpAsked) << help;
    }
}

// The misspelt --foldr stands before --version and must not stop it from being noticed. When both
// are asked, help wins even though it comes last, and versionAsked is then false, so a caller
// never sees the two set together.
TEST(ProgramFolderChoice, TheVersionIsAskedBesideAnyOtherArgumentButHelp) {
    const ProgramFolderChoice version = ProgramFolderChoice::fromArguments(
        {QStringLiteral("Tessaline"), QStringLiteral("--foldr"), QStringLiteral("--version")});
    EXPECT_TRUE(version.versionAsked);
    EXPECT_FALSE(version.helpAsked);
    const ProgramFolderChoice both = ProgramFolderChoice::fromArguments(
        {QStringLiteral("Tessaline"), QStringLiteral("--version"), QStringLiteral("--help")});
    EXPECT_TRUE(both.helpAsked);
    EXPECT_FALSE(both.versionAsked);
}

// prepare() on a station folder has two effects: it makes the missing folders, and it leaves the
// process with a umask that keeps group write. Under 022 a folder asked for with 0777 would get
// 0755; under 002 it gets 0775.
TEST(ProgramFolderChoice, AStationFolderIsMadeForTheGroup) {
    ProgramFolder root;
    ProgramFolderChoice choice;
    choice.kind = Kind::Station;
    choice.folder = root.file(QStringLiteral("station/TessalineClassic"));
    // A known starting mask that denies group write, so that the change made by prepare() shows
    // whatever mask the test was started with.
    const mode_t before = ::umask(022);
    const Result<std::optional<QString>> prepared = choice.prepare();
    // The mask can only be read by setting it, so this one call both fetches what prepare() left
    // and restores the old one. It comes before the first ASSERT, which could leave the test early
    // with the mask still changed.
    const mode_t during = ::umask(before);
    ASSERT_TRUE(succeeded(prepared));
    // No value means there is nothing to warn about; a folder that exists but cannot be written
    // gives a text here instead.
    EXPECT_EQ(prepared.value(), std::nullopt);
    EXPECT_TRUE(QFileInfo(choice.folder).isDir());
    // What the program makes in there from now on can be rewritten and appended to by the
    // next operator of the stand.
    EXPECT_EQ(during, mode_t(002));
    EXPECT_TRUE(QFileInfo(choice.folder).permissions() & QFileDevice::WriteGroup);
}

TEST(ProgramFolderChoice, AFolderThatCannotBeMadeIsAnError) {
    ProgramFolder root;
    root.write(QStringLiteral("plain-file"), "x");
    for (Kind kind : {Kind::Station, Kind::Given}) {
        ProgramFolderChoice choice;
        choice.kind = kind;
        // The parent of the wanted folder is a plain file, so making it fails for root too, which
        // a folder merely closed by its mode would not ensure.
        choice.folder = root.file(QStringLiteral("plain-file/Tessaline"));
        const mode_t before = ::umask(022);
        const Result<std::optional<QString>> prepared = choice.prepare();
        ::umask(before);
        EXPECT_FALSE(prepared);
        EXPECT_EQ(prepared.why(), QStringLiteral("Cannot make the folder %1").arg(choice.folder));
    }
}

// Here the path itself exists, so nothing has to be made; the refusal is for its type and has its
// own wording, unlike the failure to make a folder.
TEST(ProgramFolderChoice, AGivenFolderThatIsAFileIsNoFolder) {
    ProgramFolder root;
    root.write(QStringLiteral("plain-file"), "x");
    ProgramFolderChoice choice;
    choice.kind = Kind::Given;
    choice.folder = root.file(QStringLiteral("plain-file"));
    const Result<std::optional<QString>> prepared = choice.prepare();
    EXPECT_FALSE(prepared);
    EXPECT_EQ(prepared.why(), QStringLiteral("%1 is not a folder").arg(choice.folder));
}

// `kind` is left at its default, which this test relies on being the executable folder. For that
// kind prepare() succeeds without making the missing folder and without touching the umask.
TEST(ProgramFolderChoice, TheExecutableFolderIsUsedAsItIs) {
    ProgramFolder root;
    ProgramFolderChoice choice;
    choice.folder = root.file(QStringLiteral("not-there"));
    const mode_t before = ::umask(022);
    EXPECT_TRUE(succeeded(choice.prepare()));
    // Checks the mask and restores the earlier one in the same call.
    EXPECT_EQ(::umask(before), mode_t(022));
    EXPECT_FALSE(QFileInfo::exists(choice.folder));
}

// Whether settings and records can be saved in a program folder, as the system judges it:
// a read-only file system stops even root, and a folder of another user stops an operator
// (user 65534 here, in a child process, as an operator who is not in the station's group).

// checkWritable(folder) as user 65534 would get it: empty when it succeeds.
QString whyNotWritableForNobody(const QString& folder) {
    // The child has its own copy of the memory, so its answer can only come back through a pipe. A
    // child is needed because giving up all three user ids cannot be undone, and the test itself
    // must stay root.
    int fds[2];
    if (::pipe(fds) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Stands unless all three calls below succeed, so a failed change of user shows up as a
        // wrong text and not as an empty one, which would mean success. The groups go first and
        // the user id last: once root is given up, the groups can no longer be changed.
        QByteArray why = "setuid failed";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0)
            why = ProgramFolderChoice::checkWritable(folder).why().toUtf8();
        // The _exit that follows skips destructors and exit handlers, so the child does not tear
        // down the test's objects, which still belong to the parent. It also closes the child's
        // end of the pipe, which ends the parent's reading.
        [[maybe_unused]] const ssize_t n = ::write(fds[1], why.constData(), why.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has just closed its own writing end; with that open, the loop below would wait
    // for ever, as read() returns 0 only when no writer is left. Reading to the end before waitpid
    // also keeps a long answer from blocking the child on a full pipe.
    QByteArray why;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        why.append(buffer, n);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return QString::fromUtf8(why);
}

// Goes from a writable tree through read-only mounts to folders closed by their modes. Each stage
// begins with everything writable or with modes set explicitly, so the path named in the message
// is the one just closed.
TEST(ProgramFolderChoice, SaysWhySettingsAndRecordsCannotBeSaved) {
    ProgramFolder root;
    const QString folder = root.file(QStringLiteral("Tessaline"));
    const QString data = folder + QStringLiteral("/Data");
    ASSERT_TRUE(QDir().mkpath(data));
    root.write(QStringLiteral("Tessaline/Data/LampInfo.csv"), "\"Date\"\r\n");
    root.write(QStringLiteral("Tessaline/Data/Events.log"), "");
    // Both logs exist by now, so this shows that the plain tree passes and that later refusals
    // come from what the test changes.
    ASSERT_TRUE(succeeded(ProgramFolderChoice::checkWritable(folder)));

    // Mode bits do not stop root, so the read-only mode can be tried only in this branch, and the
    // rest only outside it. The mode is put back before the skip, which leaves the test.
    if (::geteuid() != 0) {
        // Without root only this user's own folder can be tried.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        EXPECT_EQ(
            ProgramFolderChoice::checkWritable(folder).why(),
            QStringLiteral("%1 cannot be written: it is made read-only (mode 0555)").arg(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        GTEST_SKIP() << "needs root for a read-only mount and another user";
    }
    // This and the other mount helper compared below answer with a text that is empty on success,
    // so a failure prints its reason.
    ASSERT_EQ(PrivateMount::enter(), QString());
    const QString readOnly =
        QStringLiteral("%1 cannot be written: it is on a read-only file system");
    // One path at a time is made read-only, single files included, and the message must name
    // exactly that path. It is unmounted before the next turn, otherwise the folder would still be
    // the one reported when its logs are tried.
    for (const QString& path : {folder, data, data + QStringLiteral("/LampInfo.csv"),
                                data + QStringLiteral("/Events.log")}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_EQ(PrivateMount::readOnly(path), QString());
        EXPECT_EQ(ProgramFolderChoice::checkWritable(folder).why(), readOnly.arg(path));
        PrivateMount::unmount(path);
    }
    ASSERT_TRUE(succeeded(ProgramFolderChoice::checkWritable(folder)));

    // The start says it on standard error, for a given folder as for the station's.
    ASSERT_EQ(PrivateMount::readOnly(folder), QString());
    ProgramFolderChoice given;
    given.kind = Kind::Given;
    given.folder = folder;
    // A given folder that cannot be written is not a failure: prepare() succeeds and its value
    // carries the warning, so the program can still start.
    const Result<std::optional<QString>> prepared = given.prepare();
    ASSERT_TRUE(succeeded(prepared));
    EXPECT_EQ(prepared.value(),
              readOnly.arg(folder) + QStringLiteral("; settings and records cannot be saved."));
    PrivateMount::unmount(folder);

    // Folders of root as an operator meets them.
    const passwd* nobody = ::getpwuid(65534);
    // The account name is looked up because it appears in the expected messages and may differ
    // between systems. It is copied into a QString at once, since getpwuid returns storage that a
    // later call may overwrite.
    ASSERT_NE(nobody, nullptr);
    const QString user = QString::fromLocal8Bit(nobody->pw_name);
    // The other user needs search permission on the tree's root to reach anything below it;
    // without it every case would be stopped there.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString lampLog = data + QStringLiteral("/LampInfo.csv");
    const QString eventLog = data + QStringLiteral("/Events.log");
    const QString onlyOwnerIn = QStringLiteral("only its owner root may write in it");
    const QString onlyOwnerTo = QStringLiteral("only its owner root may write to it");
    // Modes add up from row to row, so the order matters: once the folder has 0777, `data` at 0755
    // is the next obstacle, then each log at 0644. The row with 02775 grants group write but still
    // stops at the folder, because the child has dropped all its extra groups and is not in
    // root's.
    struct Case {
        QString opened; // given `mode`
        mode_t mode;
        QString stoppedBy; // empty: the user can save everything
        QString why;
    };
    // Each case opens one more path to the user: the next one down is what stops it then.
    const Case cases[] = {
        {folder, 0755, folder, onlyOwnerIn},
        {folder, 02775, folder,
         QStringLiteral("it belongs to root and its group root, which %1 is not in (a user "
                        "added to a group is in it from the next login)")
             .arg(user)},
        {folder, 0777, data, onlyOwnerIn},
        {data, 0777, lampLog, onlyOwnerTo},
        {lampLog, 0666, eventLog, onlyOwnerTo},
        {eventLog, 0666, QString(), QString()},
    };
    // Sets the starting modes explicitly instead of relying on the umask in force when the files
    // were made. 0755 lets the user look into `data` but not write there; the folder itself gets
    // its mode from the first row.
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    for (const QString& log : {lampLog, eventLog})
        ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0644), 0);
    for (const Case& c : cases) {
        // The mode is printed in decimal, so 0755 appears in a failure as 493 (7*64 + 5*8 + 5).
        SCOPED_TRACE(c.opened.toStdString() + " " + std::to_string(c.mode));
        ASSERT_EQ(::chmod(QFile::encodeName(c.opened).constData(), c.mode), 0);
        // Asked through the child, since root in this process would not be held back by these
        // modes. The last row expects an empty text: by then the folder, `data` and both logs are
        // open to the user.
        EXPECT_EQ(
            whyNotWritableForNobody(folder),
            c.stoppedBy.isEmpty()
                ? QString()
                : QStringLiteral("%1 cannot be written by %2: %3").arg(c.stoppedBy, user, c.why));
    }
}

} // namespace
