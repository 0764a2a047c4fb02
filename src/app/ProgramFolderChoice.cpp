#include "app/ProgramFolderChoice.h"

#include "common/FileUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <sys/stat.h>

namespace {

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
    const FileUtil::Result read = FileUtil::readAll(marker);
    if (!read)
        return failed(kind, QStringLiteral("%1: %2").arg(marker, read.why()));
    const QString line = QString::fromUtf8(read.bytes().split('\n').constFirst()).trimmed();
    if (line.isEmpty())
        return failed(kind, QStringLiteral("%1 names no station folder").arg(marker));
    ProgramFolderChoice choice;
    choice.kind = kind;
    choice.folder =
        absoluteClean(QFileInfo(marker).absolutePath(), QDir(line).filePath(programName));
    return choice;
}

void say(std::FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

} // namespace

ProgramFolderChoice ProgramFolderChoice::choose(const QStringList& arguments,
                                                const QString& executableFolder,
                                                const QString& programName) {
    const auto given = Kind::Given;
    QString folder;
    bool folderGiven = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        QString value;
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            ProgramFolderChoice help;
            help.helpAsked = true;
            return help;
        }
        if (arg == QLatin1String("--folder")) {
            if (++i == arguments.size())
                return failed(given, QStringLiteral("--folder needs a folder"));
            value = arguments[i];
        } else if (arg.startsWith(QLatin1String("--folder="))) {
            value = arg.mid(9);
        } else {
            return failed(given, QStringLiteral("unknown argument \"%1\"").arg(arg));
        }
        if (folderGiven)
            return failed(given, QStringLiteral("--folder given more than once"));
        if (value.isEmpty())
            return failed(given, QStringLiteral("--folder needs a folder"));
        folder = value;
        folderGiven = true;
    }

    ProgramFolderChoice choice;
    if (folderGiven) {
        choice.kind = given;
        choice.folder = absoluteClean(QDir::currentPath(), folder);
        return choice;
    }
    const QString marker = absoluteClean(executableFolder, QString::fromLatin1(MarkerPath));
    if (QFileInfo::exists(marker))
        return fromMarker(marker, programName);
    choice.folder = QDir::cleanPath(executableFolder);
    return choice;
}

bool ProgramFolderChoice::prepare(QString* error, QString* warning) const {
    if (kind == Kind::ExecutableFolder)
        return true;
    if (kind == Kind::Station) {
        // Keep the group's rights out of the umask: the station folder's group is every
        // operator allowed at the serial ports, and each must be able to rewrite the
        // settings and append to the files the others made.
        const mode_t mask = ::umask(0);
        ::umask(mask & ~mode_t(S_IRWXG));
    }
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Cannot make the folder %1").arg(folder);
        return false;
    }
    if (kind == Kind::Station && !QFileInfo(folder).isWritable() && warning)
        *warning = QStringLiteral("%1 is not writable for this user: settings and records "
                                  "cannot be saved. The user must be in the group that owns it "
                                  "(dialout).")
                       .arg(folder);
    return true;
}

QString ProgramFolderChoice::usage(const QString& programName) {
    return QStringLiteral(
               "usage: %1 [--folder DIR]\n"
               "  --folder DIR  keep the settings, the shunt register and the data in DIR\n"
               "Without --folder, an installed %1 keeps them in the station folder named in\n"
               "share/tessaline/station beside its bin folder; a copy run from any other\n"
               "folder keeps them beside its executable.")
        .arg(programName);
}

QString ProgramFolderChoice::establish(const QString& programName, int* exitCode) {
    const ProgramFolderChoice choice =
        choose(QCoreApplication::arguments(), QCoreApplication::applicationDirPath(), programName);
    if (choice.helpAsked) {
        say(stdout, usage(programName));
        *exitCode = 0;
        return {};
    }
    QString error = choice.error;
    QString warning;
    if (error.isEmpty() && choice.prepare(&error, &warning)) {
        if (!warning.isEmpty())
            say(stderr, QStringLiteral("%1: %2").arg(programName, warning));
        say(stdout, QStringLiteral("%1 keeps its files in %2").arg(programName, choice.folder));
        return choice.folder;
    }
    say(stderr, QStringLiteral("%1: %2").arg(programName, error));
    if (choice.kind == Kind::Given) {
        say(stderr, usage(programName));
        *exitCode = 2;
        return {};
    }
    QMessageBox::critical(nullptr, programName, error);
    *exitCode = 1;
    return {};
}
