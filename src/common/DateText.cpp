/*
 * Formats dates and times through fixed Qt patterns of digits and separators.
 */
#include "common/DateText.h"

namespace NumberText {

QString date(const QDate& d) {
    return d.toString(u"yyyy/MM/dd");
}

QString time(const QTime& t) {
    return t.toString(u"HH:mm:ss");
}

} // namespace NumberText
