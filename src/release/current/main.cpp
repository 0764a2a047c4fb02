/*
 * Runs the shared program with the current release's description.
 */
#include "app/ProgramMain.h"
#include "release/current/CurrentRelease.h"

int main(int argc, char** argv) {
    static const CurrentRelease release;
    return runProgram(argc, argv, release);
}
