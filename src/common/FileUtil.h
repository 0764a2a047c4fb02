#pragma once

#include <QByteArray>
#include <QString>

namespace FileUtil {

// The path of `name` in `folder`, matched without regard to letter case, so that a
// folder copied from another system still finds "lampcal.ini". When no file matches,
// the path with `name` as given.
QString findNoCase(const QString& folder, const QString& name);

// Replaces `path` whole: writes `content` to `tempPath`, syncs it and renames it over
// `path` in one step. On any failure the old file stays as it was, the temporary file is
// removed and `error` says why. An empty `tempPath` means `path` + ".tmp".
bool replaceWhole(const QString& path, const QByteArray& content, QString* error,
                  const QString& tempPath = {});

// Appends `content` and makes sure it reached the disk before returning. `headerIfNew` goes
// in front only when nothing stands under the name yet: a file held by another program or
// a link keeps what it has and only ever grows.
bool appendDurably(const QString& path, const QByteArray& content, QString* error,
                   const QByteArray& headerIfNew = {});

// Reads a whole file. `missing` is set when the failure is that the file does not exist.
bool readAll(const QString& path, QByteArray* content, QString* error = nullptr,
             bool* missing = nullptr);

} // namespace FileUtil
