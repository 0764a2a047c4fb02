/*
 * Turns error numbers and user ids into QStrings, copied at once out of the C library's own
 * storage.
 */
#include "station/SystemNames.h"

#include <cstring>

#include <pwd.h>

namespace SystemNames {

QString error(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString user(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("user %1").arg(uid);
}

QString folderName(uid_t uid) {
    // Null also comes back when the lookup itself fails, so an existing account can then yield its
    // number.
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

} // namespace SystemNames
