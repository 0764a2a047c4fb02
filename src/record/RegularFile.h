#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// A file of the Data folder read without trusting what lies under its name: a pipe put there
// would never answer and a device (a run file linked to /dev/full) would never end, so only a
// regular file is read.
namespace RegularFile {

struct Content {
    QByteArray bytes; // from the offset asked for to the end
    qint64 size = 0;  // the whole file's
    dev_t device = 0; // which file it was, to tell a file made anew from one that grew
    ino_t inode = 0;
};

// The bytes from `from` on; a failure is missing() when nothing stands under the name.
Result<Content> read(const QString& path, qint64 from = 0);

} // namespace RegularFile
