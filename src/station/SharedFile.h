#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

// Reading a file in a folder that others may write (the shared station folder): a link put
// in its place is never followed to another user's file, a FIFO or a device never holds the
// program up, and nothing larger than the caller expects is read.
namespace SharedFile {

struct Read {
    QByteArray content;
    struct stat found {}; // what was read, as fstat gave it
};

// The whole of the regular file at `path`, when it holds at most `cap` bytes and, given
// `owner`, belongs to that user. A link in its place is refused, not followed.
Result<Read> read(const QString& path, qint64 cap, std::optional<uid_t> owner = std::nullopt);

// Its first `length` bytes at most, the rest left unread.
Result<Read> head(const QString& path, qint64 length);

} // namespace SharedFile
