#pragma once

#include "common/Result.h"
#include "record/HashChain.h"
#include "record/SheetFile.h"

#include <QDateTime>
#include <QString>

#include <sys/types.h>

// The sheet of the run in progress, `Data/<run file>.sheet`: begun once the run's first
// record is in the run file, told of every record after it, completed by whichever ending
// ends the run. It keeps a running SHA-256 of the run file and reads only what the file
// gained, and that only when the file may have reached its next 100th line, so that a pass
// pays nothing for it but a count.
//
// A sheet that cannot be written never stops a run: the call says why and keeps everything
// in memory, and the next record (or the end) tries again. The caller
// makes the failure an event line and a status-bar text.
class RunSheet {
public:
    // At the run's first record, once it is in the run file `runFileName` of `dataFolder`.
    // A run file that already holds runs (a name that repeats) adds a run to its sheet; a
    // sheet that cannot be read is kept aside as "<sheet>.unreadable" and a new one begun.
    Result<void> begin(const QString& dataFolder, const QString& runFileName,
                       const RunSheetStart& start);
    // After each record after the first, whether it was written or not.
    Result<void> recordWritten();
    // At the run's end. Nothing to do, and no failure, when no sheet was begun.
    Result<void> complete(const RunSheetEnd& end);

    bool begun() const { return begun_; }
    // What is in memory is on the disk too; false while a write that failed waits for the
    // next one.
    bool onDisk() const { return !unsaved_; }
    // The sheet as it stands in memory.
    const Sheet& sheet() const { return sheet_; }

    // The sheet of a run that its program did not end, completed from the files alone: the
    // guard's ramp-down and the next start's know only the journal (the run file's name) and
    // the Data folder. Nothing to do when the sheet's last run has its end already; fails,
    // missing(), when there is no sheet.
    static Result<void> completeFromFiles(const QString& dataFolder, const QString& runFileName,
                                          const RunSheetEnd& end);

private:
    // Reads what the run file gained since the last look.
    void catchUp();
    // The run file is not the one hashed so far: what the sheet said of it no longer applies.
    void startOver();
    // A note of what the sheet found at a look at the file: after the line it had hashed last.
    QString afterLine(const QString& text) const;
    void keepTail(const QByteArray& added);
    Result<void> save();

    QString runPath_;
    QString sheetPath_;
    Sheet sheet_;
    HashChain chain_;
    // The last bytes hashed, to tell at the next look whether they still stand where they did.
    static constexpr qint64 TailKept = 64;
    QByteArray tail_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    qint64 calls_ = 0;    // records since the last look at the file
    bool hashing_ = true; // false for a run file that is no regular file
    bool unsaved_ = false;
    bool begun_ = false;
};
