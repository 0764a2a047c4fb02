/*
 * Runs the program with the ClassicRelease object and returns its exit code.
 */
#include "ClassicRelease.h"
#include "ProgramMain.h"

int main(int argc, char** argv) {
    static const ClassicRelease release;
    return runProgram(argc, argv, release);
}
