/*
 * Joins a release's three version numbers into the line the splash shows.
 */
#include "app/ReleaseDescription.h"

ReleaseDescription::~ReleaseDescription() = default;

QString ReleaseDescription::splashVersion() const {
    return QStringLiteral("Version %1.%2.%3")
        .arg(versionMajor())
        .arg(versionMinor())
        .arg(versionRevision());
}
