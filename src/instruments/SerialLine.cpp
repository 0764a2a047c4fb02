/*
 * Guards changes of the port number; a refused one changes nothing.
 */
#include "instruments/SerialLine.h"

SerialLine::~SerialLine() = default;

bool SerialLine::setPortNumber(int number) {
    if (isOpen() || number < MinPort || number > MaxPort)
        return false;
    number_ = number;
    return true;
}
