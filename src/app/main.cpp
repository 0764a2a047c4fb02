/*
 * Runs the program with the CurrentRelease object and returns its exit code.
 */
#include "CurrentRelease.h"
#include "ProgramMain.h"

int main(int argc, char** argv) {
    static const CurrentRelease release;
    return runProgram(argc, argv, release);
}
