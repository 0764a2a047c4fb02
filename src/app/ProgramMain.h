#pragma once

class ReleaseDescription;

// The whole life of one of the two programs: the Qt application, the real platform and
// serial line, Main, and the event loop. Nothing is read from the command line or the
// environment; the program folder is the executable's folder.
int runProgram(int argc, char** argv, const ReleaseDescription& release);
