#pragma once

#include "record/SheetFile.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>

// Whether a run file is still what its sheet says it was: every point the sheet holds (the
// file at every 100th line, at each run's first record and at each run's end) hashed again
// from the file as it is now.
struct SheetVerdict {
    enum class Kind {
        Unchanged,     // every point matches, and nothing follows the last run's end
        Changed,       // a point does not match, or lines follow the last run's end
        NoSheet,       // nothing to verify against
        SheetUnusable, // a sheet that cannot be read, or a run file that cannot
        NotCompleted,  // the points match, but the last run's end is not on the sheet
    };
    Kind kind = Kind::NoSheet;
    // Changed: the first block that differs, lines from `fromLine` to `toLine`. NotCompleted:
    // the file is unchanged up to `fromLine - 1`, and holds `toLine` lines.
    qint64 fromLine = 0;
    qint64 toLine = 0;
    QString why; // SheetUnusable: why

    // What the report says: "unchanged since the run", "changed after the run: first change
    // between lines N and M", "no sheet: cannot be verified", ...
    QString text() const;
    // 0 unchanged, 1 changed, 2 cannot be verified.
    int exitStatus() const;
};

namespace SheetCheck {

// How far the file's bytes agree with the sheet's points: the last point that matched (none:
// the file's start), and the first block that does not, when one does not.
struct Walk {
    HashChain::Point good;
    std::optional<std::pair<qint64, qint64>> mismatch;
};
Walk walk(const Sheet& sheet, QByteArrayView file);

// The file's bytes against the sheet.
SheetVerdict compare(const Sheet& sheet, QByteArrayView file);
// The run file at `runFilePath` against the sheet beside it.
SheetVerdict verify(const QString& runFilePath);
// The lines of `bytes` as a reader counts them: the LFs, and text after the last one.
qint64 lineCount(QByteArrayView bytes);

} // namespace SheetCheck
