#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QString>

namespace FileUtil {

// The Data folder of a program folder, which holds the run files and the lamp test log.
QString dataFolder(const QString& programFolder);

// The path of `name` in `folder`, matched without regard to letter case, so that a
// folder copied from another system still finds "lampcal.ini". When no file matches,
// the path with `name` as given.
QString findNoCase(const QString& folder, const QString& name);

// Replaces `path` whole: writes `content` to `tempPath`, syncs it and renames it over
// `path` in one step. On any failure the old file stays as it was and the temporary file is
// removed. An empty `tempPath` means `path` + ".tmp".
Result<void> replaceWhole(const QString& path, const QByteArray& content,
                          const QString& tempPath = {});

// Appends `content` and makes sure it reached the disk before returning. `headerIfNew` goes
// in front only when nothing stands under the name yet: a file held by another program or
// a link keeps what it has and only ever grows.
Result<void> appendDurably(const QString& path, const QByteArray& content,
                           const QByteArray& headerIfNew = {});

// Reads a whole file; a failure tells whether the file does not exist (`missing()`).
Result<QByteArray> readAll(const QString& path);

} // namespace FileUtil
