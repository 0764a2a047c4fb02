#include "SerialLine.h"

SerialLine::~SerialLine() = default;
