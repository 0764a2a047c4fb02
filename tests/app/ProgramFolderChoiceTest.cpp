/*
 * Checks how the folder for the program's files is chosen and then made ready, two stages that are
 * tested apart. Choosing takes the argument list, the executable's folder and the program's name
 * and gives a kind together with a folder or an error. Preparing takes such a choice and makes the
 * folder where its kind calls for that; those tests fill in a choice by hand, so they do not
 * depend on the choosing. They also change the umask, which belongs to the whole process, so each
 * of them puts the earlier value back before it ends.
 */
#include "app/ProgramFolderChoice.h"
#include "support/ProgramFolder.h"
#include "support/Succeeded.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    // Part of the expected error text. It may be empty, for a row that succeeds, but not null,
    // because the loop reads its first character to tell the two sorts of row apart.
    const char* error;
};

TEST(ProgramFolderChoice, ChoosesFromArgumentsMarkerAndExecutableFolder) {
    // Read at run time, because a relative --folder is resolved against whatever folder the test
    // happens to be started in.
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
         "--folder needs a folder"},
        {"--folder with an empty folder",
         {"--folder="},
         nullptr,
         Kind::Given,
         "",
         "--folder needs a folder"},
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
         "unknown argument \"--foldr\""},
        {"no other argument", {"Data"}, nullptr, Kind::Given, "", "unknown argument \"Data\""},
        {"no toolkit option either",
         {"-platform", "offscreen"},
         nullptr,
         Kind::Given,
         "",
         "unknown argument \"-platform\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each row, so that a marker written for one row cannot be found by the
        // next.
        ProgramFolder root;
        QDir(root.path()).mkpath(QStringLiteral("bin"));
        if (c.marker)
            root.write(QStringLiteral("share/tessaline/station"), c.marker);
        // The path may lead through a symbolic link. The resolved form is used both for the input
        // and for the expected folder, so both spell the root alike. It has to be asked for once
        // the root exists, since Qt gives an empty string for a path that does not.
        const QString rootPath = QFileInfo(root.path()).canonicalFilePath();
        // A station folder ends in the program's name: the marker "/srv/stand 2" gives "/srv/stand
        // 2/Tessaline".
        const ProgramFolderChoice choice =
            ProgramFolderChoice::choose(QStringList{QStringLiteral("Tessaline")} + c.arguments,
                                        rootPath + "/bin", QStringLiteral("Tessaline"));
        EXPECT_FALSE(choice.helpAsked);
        EXPECT_EQ(choice.kind, c.kind);
        // replace() changes the string it is called on, so it works on a copy of the constant row.
        // "@/bin" becomes the root followed by "/bin"; a folder without "@" stays as it is.
        EXPECT_EQ(choice.folder, QString(c.folder).replace(QLatin1Char('@'), rootPath));
        if (*c.error)
            EXPECT_TRUE(choice.error.contains(QLatin1String(c.error)))
                << choice.error.toStdString();
        else
            EXPECT_EQ(choice.error, QString());
    }
}

// The help option comes last, after a complete and valid --folder, so it must be found wherever it
// stands in the list.
TEST(ProgramFolderChoice, HelpIsAskedWhateverElseIsGiven) {
    for (const char* help : {"-h", "--help"}) {
        const ProgramFolderChoice choice = ProgramFolderChoice::choose(
            {QStringLiteral("TessalineClassic"), QStringLiteral("--folder"), QStringLiteral("/a"),
             QString::fromLatin1(help)},
            QStringLiteral("/opt/t/bin"), QStringLiteral("TessalineClassic"));
        EXPECT_TRUE(choice.helpAsked) << help;
    }
}

TEST(ProgramFolderChoice, TheVersionIsAskedBesideAnyOtherArgumentButHelp) {
    // fromArguments looks at the argument list alone, without a marker or an executable folder.
    // The misspelt "--foldr" would be an error in a normal start but does not hide the version
    // request.
    const ProgramFolderChoice version = ProgramFolderChoice::fromArguments(
        {QStringLiteral("Tessaline"), QStringLiteral("--foldr"), QStringLiteral("--version")});
    EXPECT_TRUE(version.versionAsked);
    EXPECT_FALSE(version.helpAsked);
    const ProgramFolderChoice both = ProgramFolderChoice::fromArguments(
        {QStringLiteral("Tessaline"), QStringLiteral("--version"), QStringLiteral("--help")});
    EXPECT_TRUE(both.helpAsked);
    EXPECT_FALSE(both.versionAsked);
}

TEST(ProgramFolderChoice, AStationFolderIsMadeForTheGroup) {
    ProgramFolder root;
    ProgramFolderChoice choice;
    choice.kind = Kind::Station;
    // Neither "station" nor the folder below it exists yet, so the whole path has to be made.
    choice.folder = root.file(QStringLiteral("station/TessalineClassic"));
    // Starts from a mask that withholds group write. The 002 found afterwards can then only have
    // been set by prepare().
    const mode_t before = ::umask(022);
    const Result<std::optional<QString>> prepared = choice.prepare();
    // umask() returns the mask it replaces, so this one call both reads what prepare() left and
    // restores the old value. It stands before the ASSERT because a failed ASSERT leaves the test
    // at once and would carry the changed mask into the tests that follow.
    const mode_t during = ::umask(before);
    ASSERT_TRUE(succeeded(prepared));
    EXPECT_EQ(prepared.value(), std::nullopt);
    EXPECT_TRUE(QFileInfo(choice.folder).isDir());
    // What the program makes in there from now on can be rewritten and appended to by the
    // next operator of the stand.
    EXPECT_EQ(during, mode_t(002));
    // Under the mask of 022 a new folder would lack this bit, so the folder itself must be open to
    // the group, not only what is later made in it.
    EXPECT_TRUE(QFileInfo(choice.folder).permissions() & QFileDevice::WriteGroup);
}

TEST(ProgramFolderChoice, AFolderThatCannotBeMadeIsAnError) {
    ProgramFolder root;
    // A plain file where a parent folder is needed makes the creation fail for any user, root
    // included, which withdrawn permissions would not.
    root.write(QStringLiteral("plain-file"), "x");
    for (Kind kind : {Kind::Station, Kind::Given}) {
        ProgramFolderChoice choice;
        choice.kind = kind;
        choice.folder = root.file(QStringLiteral("plain-file/Tessaline"));
        const mode_t before = ::umask(022);
        const Result<std::optional<QString>> prepared = choice.prepare();
        ::umask(before);
        EXPECT_FALSE(prepared);
        EXPECT_EQ(prepared.why(), QStringLiteral("Cannot make the folder %1").arg(choice.folder));
    }
}

TEST(ProgramFolderChoice, TheExecutableFolderIsUsedAsItIs) {
    ProgramFolder root;
    ProgramFolderChoice choice;
    // The kind is left as a new choice has it. Preparing then succeeds although the folder is
    // missing, and makes nothing.
    choice.folder = root.file(QStringLiteral("not-there"));
    const mode_t before = ::umask(022);
    EXPECT_TRUE(succeeded(choice.prepare()));
    // Reads the mask after prepare() and restores the old one in the same call.
    EXPECT_EQ(::umask(before), mode_t(022));
    EXPECT_FALSE(QFileInfo::exists(choice.folder));
}

} // namespace
