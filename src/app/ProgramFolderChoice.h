#pragma once

#include "common/Result.h"

#include <QString>
#include <QStringList>

#include <optional>

// Where a program keeps its settings, shunt register and data.
//
// From a build folder or a copied folder: beside its executable, so that a program copied
// onto a stick keeps its setup with it. An installed program cannot write beside /usr/bin;
// the install lays down a marker, share/tessaline/station, one line naming the station
// folder, and an executable with that marker at ../share/tessaline/station keeps its files
// in the station folder's subfolder of the program's name, shared by every operator of
// the stand. `--folder DIR` picks any folder, installed or not. It, --help and --version
// are the only arguments the programs take.
class ProgramFolderChoice {
public:
    enum class Kind { ExecutableFolder, Station, Given };

    static constexpr const char* MarkerPath = "../share/tessaline/station";

    Kind kind = Kind::ExecutableFolder;
    // Absolute and clean.
    QString folder;
    // Set when no folder could be chosen: the arguments or the marker are at fault.
    QString error;
    bool helpAsked = false;
    bool versionAsked = false;

    // `arguments` as the program was given them, its own name first. Reads them only: the
    // folder given with --folder, help or the version asked for, or what is wrong with them.
    // Needs neither an application object nor a display.
    static ProgramFolderChoice fromArguments(const QStringList& arguments);

    // fromArguments, and without --folder the station folder the install's marker names or
    // else the executable's folder.
    static ProgramFolderChoice choose(const QStringList& arguments, const QString& executableFolder,
                                      const QString& programName);

    // Makes the chosen folder usable: a station or given folder is created when missing,
    // and files made in a station folder are writable for the folder's group, so that the
    // next operator can append to the data and the lamp test log. Its value is a warning of
    // what will not work, when something will not: a folder this user may not write in
    // (checkWritable's reason).
    Result<std::optional<QString>> prepare() const;

    // Whether this user can save settings and records in the program folder `folder`: the
    // folder and its Data folder can be written in, and the lamp test log and the event log
    // appended to where they exist. The reason names the path at fault and why, in an
    // operator's words ("/srv/lab/Tessaline cannot be written by alice: it belongs to bob and
    // its group dialout, which alice is not in"). Asks the system only (nothing is made);
    // a full disk is not foreseen.
    static Result<void> checkWritable(const QString& folder);

    static QString usage(const QString& programName);

    // What the arguments ask for that needs no window: help or the version on standard
    // output (exit code 0), or wrong arguments said on standard error (2). The exit code when
    // the arguments were answered; none when the program is to start.
    static std::optional<int> answerAtOnce(const ProgramFolderChoice& request,
                                           const QString& programName, const QString& versionText);

    // The start of a program, once its application object exists: chooses the folder the
    // request leaves open, prepares it and prints it on standard output; a folder that cannot
    // be written is said on standard error. A failure has been said on standard error already
    // (for a station folder in a box as well, for a program started from the desktop's menu),
    // and the program ends with ExitFolderUnusable.
    static Result<QString> establish(const ProgramFolderChoice& request,
                                     const QString& programName);
    // A folder that cannot be made or used: given, or a station folder.
    static constexpr int ExitFolderUnusable = 1;
};
