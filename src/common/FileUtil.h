#pragma once

#include <QByteArray>
#include <QString>

namespace FileUtil {

// What a step on a file gives: done (with the bytes, for a read), or why not. Every file
// helper of the program reports this one way.
class [[nodiscard]] Result {
public:
    static Result done(QByteArray bytes = {});
    // `why` says what went wrong; `missing` marks a file that is not there at all.
    static Result failed(QString why, bool missing = false);

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // Empty when the step did not fail.
    const QString& why() const { return why_; }
    bool missing() const { return missing_; }
    const QByteArray& bytes() const { return bytes_; }

private:
    bool ok_ = true;
    bool missing_ = false;
    QString why_;
    QByteArray bytes_;
};

// The Data folder of a program folder, which holds the run files and the lamp test log.
QString dataFolder(const QString& programFolder);

// The path of `name` in `folder`, matched without regard to letter case, so that a
// folder copied from another system still finds "lampcal.ini". When no file matches,
// the path with `name` as given.
QString findNoCase(const QString& folder, const QString& name);

// Replaces `path` whole: writes `content` to `tempPath`, syncs it and renames it over
// `path` in one step. On any failure the old file stays as it was and the temporary file is
// removed. An empty `tempPath` means `path` + ".tmp".
Result replaceWhole(const QString& path, const QByteArray& content, const QString& tempPath = {});

// Appends `content` and makes sure it reached the disk before returning. `headerIfNew` goes
// in front only when nothing stands under the name yet: a file held by another program or
// a link keeps what it has and only ever grows.
Result appendDurably(const QString& path, const QByteArray& content,
                     const QByteArray& headerIfNew = {});

// Reads a whole file; a failure tells whether the file does not exist.
Result readAll(const QString& path);

} // namespace FileUtil
