/*
 * Holds just the out-of-line destructor of an otherwise pure virtual interface.
 */
#include "monitor/RunSupervision.h"

RunSupervision::~RunSupervision() = default;
