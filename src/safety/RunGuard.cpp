/*
 * Gives the guard interface's virtual destructor its one out-of-line definition.
 */
#include "safety/RunGuard.h"

RunGuard::~RunGuard() = default;
