/*
 * Settles which folder a program keeps its files in, in two stages, so that help and wrong
 * arguments need no display. fromArguments() turns the command line into a request, answerAtOnce()
 * deals with one that ends the program there, and establish() later fills in a folder left open
 * and prepares it. A request still of kind ExecutableFolder named no folder, and located() then
 * looks for the install's marker. Problems travel inside the choice as its error text, beside the
 * kind, which decides the exit code and whether a box is shown.
 */
#include "app/ProgramFolderChoice.h"

#include "common/FileUtil.h"
#include "launch/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <sys/stat.h>

namespace {

const QString FolderOption = QStringLiteral("folder");

// An absolute path ignores the base; a relative one is joined to it and its dots resolved:
// /usr/bin with ../share/tessaline/station gives /usr/share/tessaline/station.
QString absoluteClean(const QString& base, const QString& path) {
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}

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
    // Only the first line counts. split() yields at least one piece even for an empty file, so
    // constFirst() has something to take, and trimmed() drops a carriage return.
    const QString line = QString::fromUtf8(read.value().split('\n').constFirst()).trimmed();
    if (line.isEmpty())
        return failed(kind, QStringLiteral("%1 names no station folder").arg(marker));
    ProgramFolderChoice choice;
    choice.kind = kind;
    // In /usr/share/tessaline, a marker line "data" and a program "lamp" give
    // /usr/share/tessaline/data/lamp; a line "/srv/uv" gives /srv/uv/lamp.
    choice.folder =
        absoluteClean(QFileInfo(marker).absolutePath(), QDir(line).filePath(programName));
    return choice;
}

// Without --folder: the station folder an install's marker names, or the executable's own.
ProgramFolderChoice located(const QString& executableFolder, const QString& programName) {
    const QString marker =
        absoluteClean(executableFolder, QString::fromLatin1(ProgramFolderChoice::MarkerPath));
    // Once a marker exists its word is final: an unreadable or empty one is an error, not a reason
    // to fall back on the executable's folder.
    if (QFileInfo::exists(marker))
        return fromMarker(marker, programName);
    ProgramFolderChoice choice;
    choice.folder = QDir::cleanPath(executableFolder);
    return choice;
}

// Shared by fromArguments() and usage(), so the help text lists the same options that the parser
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
        "Exit status: 0 when closed; 1 when its folder cannot be used; 2 for wrong\n"
        "arguments."));
    parser.addOption({FolderOption,
                      QStringLiteral("Keeps the settings, the shunt register and the data in "
                                     "DIR."),
                      QStringLiteral("DIR")});
    CommandLine::addHelpAndVersion(parser);
}

// The argument as it was typed for an option Qt names without its dashes.
QString typed(const QStringList& arguments, const QString& optionName) {
    // Starts at 1 to pass over the program's own name. For the option name "foo", an argument
    // "--foo=3" is returned whole; if no spelling matches, the bare name has to do.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1Char('-') + optionName || arg == QStringLiteral("--") + optionName ||
            arg.startsWith(QStringLiteral("--") + optionName + QLatin1Char('=')))
            return arg;
    }
    return optionName;
}

// Flushed at once, so that the line also gets out promptly when the stream is a pipe or a file.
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
    // The result is held back rather than acted on here, because a request for help must win over
    // a parse error.
    const bool parsed = parser.parse(arguments);
    // Help and the version are answered whatever else stands beside them, help first.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        // The kind stays ExecutableFolder, as for no arguments at all, so callers must look at the
        // two flags before they go by the kind.
        ProgramFolderChoice asked;
        asked.helpAsked = parser.isSet(QStringLiteral("help"));
        asked.versionAsked = !asked.helpAsked;
        return asked;
    }
    if (!parsed) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return failed(given, QStringLiteral("unknown argument \"%1\"")
                                     .arg(typed(arguments, unknown.constFirst())));
        // The only other complaint Qt has: --folder at the end, without its value.
        return failed(given, QStringLiteral("--folder needs a folder"));
    }
    if (!parser.positionalArguments().isEmpty())
        return failed(given, QStringLiteral("unknown argument \"%1\"")
                                 .arg(parser.positionalArguments().constFirst()));
    ProgramFolderChoice choice;
    if (!parser.isSet(FolderOption))
        return choice;
    const QStringList folders = parser.values(FolderOption);
    if (folders.size() > 1)
        return failed(given, QStringLiteral("--folder given more than once"));
    // Reached by "--folder=" or an empty quoted argument, which Qt accepts as a value.
    if (folders.constFirst().isEmpty())
        return failed(given, QStringLiteral("--folder needs a folder"));
    choice.kind = given;
    // A relative folder counts from the directory the program was started in, not from the
    // executable: "run1" typed in /tmp becomes /tmp/run1.
    choice.folder = absoluteClean(QDir::currentPath(), folders.constFirst());
    return choice;
}

ProgramFolderChoice ProgramFolderChoice::choose(const QStringList& arguments,
                                                const QString& executableFolder,
                                                const QString& programName) {
    const ProgramFolderChoice request = fromArguments(arguments);
    // A request with faulty arguments has kind Given and is returned with its error, so that no
    // other folder quietly takes its place.
    if (request.kind != Kind::ExecutableFolder || request.helpAsked || request.versionAsked)
        return request;
    return located(executableFolder, programName);
}

Result<std::optional<QString>> ProgramFolderChoice::prepare() const {
    if (kind == Kind::ExecutableFolder)
        return std::optional<QString>();
    // umask() can be read only by setting it, hence two calls: 077 becomes 007 and 022 becomes
    // 002. This comes before mkpath(), so new folders get the group's rights too, and it holds for
    // the whole process from then on.
    if (kind == Kind::Station) {
        // Keep the group's rights out of the umask: the station folder's group is every
        // operator allowed at the serial ports, and each must be able to rewrite the
        // settings and append to the files the others made.
        const mode_t mask = ::umask(0);
        ::umask(mask & ~mode_t(S_IRWXG));
    }
    // mkpath() also makes missing parent folders. A plain file of that name fails here as well.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return Failure(QStringLiteral("Cannot make the folder %1").arg(folder));
    // Only a warning: the program still starts in a station folder it cannot write to.
    if (kind == Kind::Station && !QFileInfo(folder).isWritable())
        return std::optional<QString>(
            QStringLiteral("%1 is not writable for this user: settings and records "
                           "cannot be saved. The user must be in the group that owns it "
                           "(dialout).")
                .arg(folder));
    return std::optional<QString>();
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
    // Faults in the arguments have kind Given. A faulty marker is found only later, in
    // establish(), which reports it itself.
    if (request.kind == Kind::Given && !request.error.isEmpty()) {
        say(stderr, QStringLiteral("%1: %2").arg(programName, request.error));
        say(stderr, QStringLiteral("Try %1 --help for more.").arg(programName));
        return 2;
    }
    return std::nullopt;
}

Result<QString> ProgramFolderChoice::establish(const ProgramFolderChoice& request,
                                               const QString& programName) {
    // applicationDirPath() needs the application object, which is why this waited until now.
    const ProgramFolderChoice choice =
        request.kind == Kind::ExecutableFolder
            ? located(QCoreApplication::applicationDirPath(), programName)
            : request;
    // A choice that already carries an error is never prepared; its text becomes the failure.
    const Result<std::optional<QString>> prepared =
        choice.error.isEmpty() ? choice.prepare() : Failure(choice.error);
    if (prepared) {
        if (prepared.value())
            say(stderr, QStringLiteral("%1: %2").arg(programName, *prepared.value()));
        say(stdout, QStringLiteral("%1 keeps its files in %2").arg(programName, choice.folder));
        return choice.folder;
    }
    say(stderr, QStringLiteral("%1: %2").arg(programName, prepared.why()));
    // Preparing the executable's own folder cannot fail, so the box appears for station folders
    // only; someone who typed --folder has the terminal to read.
    if (choice.kind != Kind::Given)
        QMessageBox::critical(nullptr, programName, prepared.why());
    return prepared.failure();
}
