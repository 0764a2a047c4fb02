/*
 * Fills the version text from the caller's name and version and the build's constants.
 */
#include "launch/BuildVersion.h"

namespace BuildVersion {

QString text(const QString& name, const QString& version) {
    return QStringLiteral("%1 %2\nBuilt %3 from Tessaline %4.\n")
        .arg(name, version, QString::fromLatin1(Date), QString::fromLatin1(Number));
}

} // namespace BuildVersion
