#pragma once

class ReleaseDescription;

// The whole life of one of the two programs: the Qt application, the real platform and
// serial line, Main, and the event loop. The program folder is chosen by
// ProgramFolderChoice, which also answers --help and --version before any display is opened;
// started with --guard the program is a run's guard instead (it is the program's own guard
// that starts it so); nothing else is read from the command line or the environment.
int runProgram(int argc, char** argv, const ReleaseDescription& release);
