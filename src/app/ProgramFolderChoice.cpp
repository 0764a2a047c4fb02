/*
 * Decides which folder a program keeps its files in and checks that it can be used. The arguments
 * are read first, without an application object; answerAtOnce settles help, the version and wrong
 * arguments, and establish then fills in a folder the request left open, from the marker or the
 * executable's place, prepares it and reports it. A problem travels inside the choice as an error
 * text beside its kind, and the kind decides how it is told. A folder that cannot be written gives
 * a warning and the program goes on; one that cannot be made stops it.
 */
#include "app/ProgramFolderChoice.h"

#include "common/FileUtil.h"
#include "launch/CommandLine.h"
#include "safety/EventLog.h"
#include "safety/LampTestLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString FolderOption = QStringLiteral("folder");

QString absoluteClean(const QString& base, const QString& path) {
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}

// The kind goes along with the error because it decides who reports it: answerAtOnce for Given,
// establish for Station.
ProgramFolderChoice failed(ProgramFolderChoice::Kind kind, const QString& why) {
    ProgramFolderChoice choice;
    choice.kind = kind;
    choice.error = why;
    return choice;
}

// The station folder the marker names, a relative name counting from the marker's own folder.
ProgramFolderChoice fromMarker(const QString& marker, const QString& programName) {
    const auto kind = ProgramFolderChoice::Kind::Station;
    const Result<QByteArray> read = FileUtil::readAll(marker);
    if (!read)
        return failed(kind, QStringLiteral("%1: %2").arg(marker, read.why()));
    // Only the first line counts. split gives at least one element even for an empty file, so
    // constFirst is valid; trimmed also drops the carriage return of a file with Windows line
    // ends.
    const QString line = QString::fromUtf8(read.value().split('\n').constFirst()).trimmed();
    if (line.isEmpty())
        return failed(kind, QStringLiteral("%1 names no station folder").arg(marker));
    ProgramFolderChoice choice;
    choice.kind = kind;
    // With the marker in /opt/t/share/tessaline and the line "../../data", the folder is
    // /opt/t/data/<programName>. An absolute line is taken as it stands, with the program's name
    // added.
    choice.folder =
        absoluteClean(QFileInfo(marker).absolutePath(), QDir(line).filePath(programName));
    return choice;
}

// Without --folder: the station folder an install's marker names, or the executable's own.
ProgramFolderChoice located(const QString& executableFolder, const QString& programName) {
    // For an executable in /usr/bin this is /usr/share/tessaline/station.
    const QString marker =
        absoluteClean(executableFolder, QString::fromLatin1(ProgramFolderChoice::MarkerPath));
    if (QFileInfo::exists(marker))
        return fromMarker(marker, programName);
    ProgramFolderChoice choice;
    choice.folder = QDir::cleanPath(executableFolder);
    return choice;
}

// Shared by fromArguments and usage, so that the help text lists the same options the parser
// accepts.
void describeOptions(QCommandLineParser& parser) {
    // -folder is --folder, as -h is --help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Holds a UV calibration lamp at its target current over one serial port to its\n"
        "supply and DVM, and records how well the current was held.\n"
        "\n"
        "Without --folder, an installed program keeps its settings, shunt register and\n"
        "data in the station folder named in share/tessaline/station beside its bin\n"
        "folder (/var/lib/tessaline/<program> for the package); a copy run from any\n"
        "other folder keeps them beside its executable. It says which folder on\n"
        "standard output when it starts.\n"
        "\n"
        "Exit status: 0 when closed; 1 when it cannot start (no display to open its\n"
        "window on, or a folder it cannot use); 2 for wrong arguments."));
    parser.addOption({FolderOption,
                      QStringLiteral("Keeps the settings, the shunt register and the data in "
                                     "DIR."),
                      QStringLiteral("DIR")});
    CommandLine::addHelpAndVersion(parser);
}

QString userName(uid_t uid) {
    // getpwuid may reuse its buffer at the next call, so the name is copied into a QString at
    // once. A uid without an account is shown by its number.
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("user %1").arg(uid);
}

QString groupName(gid_t gid) {
    const group* gr = ::getgrgid(gid);
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QStringLiteral("group %1").arg(gid);
}

// Whether this process has the group's rights.
bool inGroup(gid_t gid) {
    // Asked separately because getgroups need not list the effective group.
    if (::getegid() == gid)
        return true;
    // A size of 0 asks for the number of supplementary groups without storing any; the second call
    // below fetches them.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.end();
}

// Why this user may not make files in the folder, or append to the file, at `path`; none when
// it may. The system's own judgement (read-only mounts, access lists, root) in the words of
// the owner and group an operator can ask about.
std::optional<QString> notWritable(const QString& path, bool folder) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // stat follows symbolic links, so the type, owner and mode reported below are those of the
    // link's target.
    if (::stat(name.constData(), &st) != 0)
        return QStringLiteral("%1 cannot be written: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (folder && !S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(path);
    // Making a file in a folder takes both write and search permission, appending to a file just
    // write. AT_EACCESS asks for the effective user and group, the ones that count when a file is
    // opened.
    if (::faccessat(AT_FDCWD, name.constData(), folder ? W_OK | X_OK : W_OK, AT_EACCESS) == 0)
        return std::nullopt;
    // Saved at once: the account lookups that follow may overwrite errno.
    const int error = errno;
    const QString user = userName(::geteuid());
    if (error == EROFS)
        return QStringLiteral("%1 cannot be written: it is on a read-only file system").arg(path);
    if (error != EACCES)
        return QStringLiteral("%1 cannot be written by %2: %3")
            .arg(path, user, QString::fromLocal8Bit(std::strerror(error)));
    const QString owner = userName(st.st_uid);
    // The mask drops the file type bits: a folder's 040755 is shown as "0755".
    const QString mode = QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0');
    // The owner is dealt with before the group, because for the owner the owner's bits apply,
    // whatever the group's bits would allow.
    if (st.st_uid == ::geteuid())
        return QStringLiteral("%1 cannot be written: it is made read-only (mode %2)")
            .arg(path, mode);
    // Mode 0775 with a user outside the group ends here, where joining the group would help. Mode
    // 0755 falls through to the next case, where membership would change nothing.
    if ((st.st_mode & S_IWGRP) && !inGroup(st.st_gid))
        return QStringLiteral("%1 cannot be written by %2: it belongs to %3 and its group %4, "
                              "which %2 is not in (a user added to a group is in it from the "
                              "next login)")
            .arg(path, user, owner, groupName(st.st_gid));
    if (!(st.st_mode & (S_IWGRP | S_IWOTH)))
        return QStringLiteral("%1 cannot be written by %2: only its owner %3 may write %4")
            .arg(path, user, owner, folder ? QStringLiteral("in it") : QStringLiteral("to it"));
    // What is left is a refusal the mode bits do not explain by themselves, such as one from an
    // access list, so the raw facts are given.
    return QStringLiteral("%1 cannot be written by %2: permission denied (it belongs to %3, "
                          "group %4, mode %5)")
        .arg(path, user, owner, groupName(st.st_gid), mode);
}

// Flushed at once, so that the line is seen straight away even when the output is a pipe or a
// file, which stdio buffers.
void say(std::FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

} // namespace

ProgramFolderChoice ProgramFolderChoice::fromArguments(const QStringList& arguments) {
    const auto given = Kind::Given;
    QCommandLineParser parser;
    describeOptions(parser);
    const Result<void> parsed = CommandLine::parse(parser, arguments);
    // Help and the version are answered whatever else stands beside them, help first.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        ProgramFolderChoice asked;
        asked.helpAsked = parser.isSet(QStringLiteral("help"));
        asked.versionAsked = !asked.helpAsked;
        return asked;
    }
    if (!parsed)
        return failed(given, parsed.why());
    if (const Result<void> none = CommandLine::noArguments(parser); !none)
        return failed(given, none.why());
    ProgramFolderChoice choice;
    // The choice goes back with its default kind, ExecutableFolder, which tells choose and
    // establish that the folder is still open.
    if (!parser.isSet(FolderOption))
        return choice;
    // values() returns what was given at every --folder, so a repeated option is refused instead
    // of one of them winning silently.
    const QStringList folders = parser.values(FolderOption);
    if (folders.size() > 1)
        return failed(given, QStringLiteral("--folder given more than once"));
    // An empty name would otherwise resolve to the current folder itself.
    if (folders.constFirst().isEmpty())
        return failed(given, QStringLiteral("--folder needs a value"));
    choice.kind = given;
    // A relative name counts from the folder the program was started in: "data" given in /home/lab
    // becomes /home/lab/data.
    choice.folder = absoluteClean(QDir::currentPath(), folders.constFirst());
    return choice;
}

ProgramFolderChoice ProgramFolderChoice::choose(const QStringList& arguments,
                                                const QString& executableFolder,
                                                const QString& programName) {
    const ProgramFolderChoice request = fromArguments(arguments);
    // Wrong arguments come back from here as well, since their errors carry the kind Given.
    if (request.kind != Kind::ExecutableFolder || request.helpAsked || request.versionAsked)
        return request;
    return located(executableFolder, programName);
}

Result<std::optional<QString>> ProgramFolderChoice::prepare() const {
    if (kind == Kind::Station) {
        // Keep the group's rights out of the umask: the station folder's group is every
        // operator allowed at the serial ports, and each must be able to rewrite the
        // settings and append to the files the others made.
        const mode_t mask = ::umask(0);
        ::umask(mask & ~mode_t(S_IRWXG));
    }
    // The executable's own folder exists already, so there is nothing to make.
    if (kind != Kind::ExecutableFolder) {
        const QFileInfo info(folder);
        if (info.exists() && !info.isDir())
            return Failure(QStringLiteral("%1 is not a folder").arg(folder));
        if (!info.exists() && !QDir().mkpath(folder))
            return Failure(QStringLiteral("Cannot make the folder %1").arg(folder));
    }
    // A folder that cannot be written is a value, not a failure: the caller gets the warning text
    // and can still start.
    if (const Result<void> writable = checkWritable(folder); !writable)
        return std::optional<QString>(
            QStringLiteral("%1; settings and records cannot be saved.").arg(writable.why()));
    return std::optional<QString>();
}

Result<void> ProgramFolderChoice::checkWritable(const QString& folder) {
    if (const std::optional<QString> why = notWritable(folder, true))
        return Failure(*why);
    const QString data = FileUtil::dataFolder(folder);
    if (!QFileInfo::exists(data))
        return {}; // made at the first record, in a folder that can be written
    if (const std::optional<QString> why = notWritable(data, true))
        return Failure(*why);
    // Appended to at every run's end, and at every event.
    for (const char* name : {LampTestLog::FileName, EventLog::FileName}) {
        const QString file = FileUtil::findNoCase(data, QString::fromLatin1(name));
        // A log that does not exist yet needs no check of its own: the check of the data folder
        // above covers making it.
        if (QFileInfo::exists(file))
            if (const std::optional<QString> why = notWritable(file, false))
                return Failure(*why);
    }
    return {};
}

QString ProgramFolderChoice::usage(const QString& programName) {
    QCommandLineParser parser;
    describeOptions(parser);
    return CommandLine::helpText(parser, programName);
}

std::optional<int> ProgramFolderChoice::answerAtOnce(const ProgramFolderChoice& request,
                                                     const QString& programName,
                                                     const QString& versionText) {
    if (request.helpAsked || request.versionAsked) {
        CommandLine::print(request.helpAsked ? usage(programName) : versionText);
        return 0;
    }
    // An error of kind Station is not answered here but left to establish, which can show it in a
    // box.
    if (request.kind == Kind::Given && !request.error.isEmpty())
        return CommandLine::refuse(programName, request.error);
    return std::nullopt;
}

Result<QString> ProgramFolderChoice::establish(const ProgramFolderChoice& request,
                                               const QString& programName) {
    // applicationDirPath needs the application object, which is why the folder is looked up here
    // and not when the arguments are read.
    const ProgramFolderChoice choice =
        request.kind == Kind::ExecutableFolder
            ? located(QCoreApplication::applicationDirPath(), programName)
            : request;
    // A choice with an error has no folder, so prepare must not run on it; the error takes the
    // place of its result.
    const Result<std::optional<QString>> prepared =
        choice.error.isEmpty() ? choice.prepare() : Failure(choice.error);
    if (prepared) {
        say(stdout, QStringLiteral("%1 keeps its files in %2").arg(programName, choice.folder));
        // The warning follows the folder's line and does not stop the start: the folder is
        // returned all the same.
        if (prepared.value())
            say(stderr, QStringLiteral("%1: %2").arg(programName, *prepared.value()));
        return choice.folder;
    }
    say(stderr, QStringLiteral("%1: %2").arg(programName, prepared.why()));
    // A box is for the station folder alone: a given folder's user typed a command and reads
    // standard error, and for the executable's folder prepare has no way to fail.
    if (choice.kind != Kind::Given)
        QMessageBox::critical(nullptr, programName, prepared.why());
    return prepared.failure();
}
