/*
 * Runs the shared program with the classic release's description.
 */
#include "app/ProgramMain.h"
#include "release/classic/ClassicRelease.h"

int main(int argc, char** argv) {
    static const ClassicRelease release;
    return runProgram(argc, argv, release);
}
