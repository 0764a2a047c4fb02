/*
 * Checks a run file against its sheet by hashing it once from the start and comparing the running
 * hash at every point the sheet holds. verify() reads both files and hands them to compare(),
 * which turns the result of walk() and the bytes left after the last good point into a verdict.
 * SheetVerdict then words that verdict and gives it an exit status.
 */
#include "record/SheetCheck.h"

#include "record/RegularFile.h"

#include <algorithm>

QString SheetVerdict::text() const {
    switch (kind) {
    case Kind::Unchanged:
        return QStringLiteral("unchanged since the run");
    case Kind::Changed:
        return QStringLiteral("changed after the run: first change between lines %1 and %2")
            .arg(fromLine)
            .arg(toLine);
    case Kind::NoSheet:
        return QStringLiteral("no sheet: cannot be verified");
    case Kind::SheetUnusable:
        return QStringLiteral("%1: cannot be verified").arg(why);
    case Kind::NotCompleted:
        return fromLine > toLine
                   ? QStringLiteral("sheet not completed: unchanged up to line %1, the run's end "
                                    "not recorded")
                         .arg(fromLine - 1)
                   : QStringLiteral("sheet not completed: unchanged up to line %1; lines %2 to %3 "
                                    "cannot be verified")
                         .arg(fromLine - 1)
                         .arg(fromLine)
                         .arg(toLine);
    }
    return {};
}

int SheetVerdict::exitStatus() const {
    switch (kind) {
    case Kind::Unchanged:
        return 0;
    case Kind::Changed:
        return 1;
    default:
        return 2;
    }
}

namespace SheetCheck {

qint64 lineCount(QByteArrayView bytes) {
    // "a\nb" gives 1 + 1 = 2 lines, "a\n" gives 1, and no bytes give 0.
    const qint64 lfs = bytes.count('\n');
    return lfs + (!bytes.isEmpty() && bytes.back() != '\n' ? 1 : 0);
}

Walk walk(const Sheet& sheet, QByteArrayView file) {
    Walk w;
    HashChain chain;
    for (const HashChain::Point& p : sheet.points()) {
        // A point beyond the end means the file was cut short; the test must come before sliced(),
        // which may not reach past the data.
        if (p.bytes > file.size()) {
            w.mismatch = {w.good.line + 1, std::max(w.good.line + 1, p.line)};
            return w;
        }
        // Only the bytes since the previous point are added. This needs points() to come in
        // ascending order of bytes, or the length would be negative.
        chain.add(file.sliced(chain.bytes(), p.bytes - chain.bytes()));
        if (chain.now() != p) {
            w.mismatch = {w.good.line + 1, std::max(w.good.line + 1, p.line)};
            return w;
        }
        w.good = p;
    }
    return w;
}

SheetVerdict compare(const Sheet& sheet, QByteArrayView file) {
    SheetVerdict verdict;
    if (sheet.points().isEmpty()) {
        verdict.kind = SheetVerdict::Kind::SheetUnusable;
        verdict.why = QStringLiteral("the sheet holds no hash of the run file");
        return verdict;
    }
    const Walk w = walk(sheet, file);
    const auto changed = [&](qint64 from, qint64 to) {
        verdict.kind = SheetVerdict::Kind::Changed;
        verdict.fromLine = from;
        verdict.toLine = std::max(from, to);
        return verdict;
    };
    if (w.mismatch)
        return changed(w.mismatch->first, w.mismatch->second);
    const qint64 lines = lineCount(file);
    if (sheet.completed()) {
        // Bytes past the last point of a completed sheet count as a change, though every point
        // matched.
        if (file.size() > w.good.bytes)
            return changed(w.good.line + 1, lines);
        verdict.kind = SheetVerdict::Kind::Unchanged;
        return verdict;
    }
    verdict.kind = SheetVerdict::Kind::NotCompleted;
    verdict.fromLine = w.good.line + 1;
    verdict.toLine = lines;
    return verdict;
}

SheetVerdict verify(const QString& runFilePath) {
    SheetVerdict verdict;
    const Result<Sheet> sheet = Sheet::read(Sheet::pathFor(runFilePath));
    if (sheet.missing())
        return verdict;
    // From here on, each early return means the sheet or the run file could not be used; before
    // it, the default NoSheet stands.
    verdict.kind = SheetVerdict::Kind::SheetUnusable;
    if (!sheet) {
        verdict.why = QStringLiteral("the sheet cannot be read (%1)").arg(sheet.why());
        return verdict;
    }
    const Result<RegularFile::Content> file = RegularFile::read(runFilePath);
    if (!file) {
        verdict.why = QStringLiteral("the run file cannot be read (%1)").arg(file.why());
        return verdict;
    }
    return compare(*sheet, file->bytes);
}

} // namespace SheetCheck
