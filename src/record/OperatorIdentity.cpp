/*
 * Looks up the effective user in the password database and takes the host name from Qt; when the
 * lookup fails, the login becomes the numeric uid and the real name stays empty.
 */
#include "record/OperatorIdentity.h"

#include <QByteArray>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

#include <vector>

OperatorIdentity OperatorIdentity::current() {
    OperatorIdentity identity;
    identity.host = QSysInfo::machineHostName();
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 where it sets no limit, hence the 16384. The strings `entry` points to
    // lie in this buffer, so it must live until they are converted.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        identity.login = QString::fromLocal8Bit(found->pw_name);
        identity.realName = realNameIn(QString::fromLocal8Bit(found->pw_gecos));
    } else {
        // A user the database does not know (a container's) is still someone: its number.
        identity.login = QStringLiteral("uid %1").arg(uid);
    }
    return identity;
}

QString OperatorIdentity::realNameIn(const QString& gecos) {
    return gecos.section(QLatin1Char(','), 0, 0).trimmed();
}
