#include "record/RunSheet.h"

#include "record/RegularFile.h"
#include "record/SheetCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr auto ByTheProgram = "the program";
constexpr auto FromTheFiles = "the files";

QString noteAt(const QDateTime& at, const QString& text) {
    return timeWithOffset(at) + QStringLiteral(": ") + text;
}

// The milestones a hash of the whole file found, added where the sheet has none yet: those it
// has are the record of what the file was.
void addMilestones(Sheet& sheet, const QList<HashChain::Point>& found) {
    const qint64 last = sheet.milestones.isEmpty() ? 0 : sheet.milestones.last().line;
    for (const HashChain::Point& p : found)
        if (p.line > last)
            sheet.milestones.append(p);
}

// Compares the file with what its sheet says, and notes the first change where it differs.
void noteChanges(Sheet& sheet, const QByteArray& file, const QDateTime& at) {
    if (sheet.points().isEmpty())
        return;
    const SheetCheck::Walk w = SheetCheck::walk(sheet, file);
    if (w.mismatch)
        sheet.notes.append(
            noteAt(at, QStringLiteral("the run file was not what this sheet says of it: first "
                                      "change between lines %1 and %2")
                           .arg(w.mismatch->first)
                           .arg(w.mismatch->second)));
}

// A sheet that is no sheet is kept for whoever wants to look at it, under a name of its own.
QString keepAside(const QString& sheetPath) {
    QString aside = sheetPath + QStringLiteral(".unreadable");
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = sheetPath + QStringLiteral(".unreadable-%1").arg(n);
    return QFile::rename(sheetPath, aside) ? QFileInfo(aside).fileName() : QString();
}

Result<void> saved(const Sheet& sheet, const QString& path) {
    const Result<void> written = sheet.write(path);
    if (!written)
        return Failure(
            QStringLiteral("the run sheet %1 cannot be written: %2").arg(path, written.why()));
    return {};
}

} // namespace

Result<void> RunSheet::begin(const QString& dataFolder, const QString& runFileName,
                             const RunSheetStart& start) {
    sheet_ = Sheet();
    chain_.reset();
    tail_.clear();
    calls_ = 0;
    hashing_ = true;
    unsaved_ = false;
    runPath_ = QDir(dataFolder).filePath(runFileName);
    sheetPath_ = Sheet::pathFor(runPath_);
    begun_ = true;

    const Result<Sheet> before = Sheet::read(sheetPath_);
    if (before) {
        sheet_ = *before;
    } else if (!before.missing()) {
        const QString aside = keepAside(sheetPath_);
        sheet_.notes.append(noteAt(
            start.start, aside.isEmpty()
                             ? QStringLiteral("the sheet before this one could not be read (%1) "
                                              "and is replaced")
                                   .arg(before.why())
                             : QStringLiteral("the sheet before this one could not be read (%1); "
                                              "it is kept as %2")
                                   .arg(before.why(), aside)));
    }
    sheet_.runFile = runFileName;
    if (!sheet_.runs.isEmpty() && !sheet_.runs.last().end)
        sheet_.notes.append(noteAt(start.start, QStringLiteral("the run before this one has no "
                                                               "end on this sheet")));

    SheetRun run;
    run.start = start;
    const Result<RegularFile::Content> file = RegularFile::read(runPath_, 0);
    if (file) {
        device_ = file->device;
        inode_ = file->inode;
        noteChanges(sheet_, file->bytes, start.start);
        chain_.add(file->bytes);
        keepTail(file->bytes);
        addMilestones(sheet_, chain_.takeMilestones());
        run.firstLine = SheetCheck::lineCount(file->bytes);
        run.atStart = chain_.now();
    } else {
        // Without the file's bytes nothing can be hashed; the sheet still says who ran what.
        hashing_ = file.missing();
        sheet_.notes.append(noteAt(start.start, QStringLiteral("the run file could not be read "
                                                               "at the run's first record: %1")
                                                    .arg(file.why())));
    }
    sheet_.runs.append(run);
    return save();
}

Result<void> RunSheet::recordWritten() {
    if (!begun_)
        return {};
    ++calls_;
    const qint64 next = (chain_.lines() / HashChain::Every + 1) * HashChain::Every;
    // A sheet a write could not put on the disk is tried again at every record: the disk may
    // have room again, and a program that dies before the next 100th line would leave none.
    if (chain_.lines() + calls_ < next)
        return unsaved_ ? save() : Result<void>();
    calls_ = 0;
    catchUp();
    return unsaved_ ? save() : Result<void>();
}

Result<void> RunSheet::complete(const RunSheetEnd& end) {
    if (!begun_)
        return {};
    catchUp();
    SheetRun& run = sheet_.runs.last();
    run.end = end;
    if (hashing_)
        run.atEnd = chain_.now();
    run.completedBy = QLatin1String(ByTheProgram);
    begun_ = false;
    return save();
}

void RunSheet::catchUp() {
    if (!hashing_)
        return;
    // The last bytes already hashed are read again: a file made anew under the same name (which
    // may even get the same inode) or rewritten in place no longer holds them there.
    const qint64 overlap = std::min<qint64>(chain_.bytes(), TailKept);
    Result<RegularFile::Content> file = RegularFile::read(runPath_, chain_.bytes() - overlap);
    // A run file that is gone is made anew by the next record; this look has nothing to add.
    if (file.missing())
        return;
    if (!file) {
        hashing_ = false;
        sheet_.notes.append(afterLine(QStringLiteral("the run file could not be read: %1; its "
                                                     "hash ends here")
                                          .arg(file.why())));
        unsaved_ = true;
        return;
    }
    if (file->device != device_ || file->inode != inode_ || file->size < chain_.bytes() ||
        !file->bytes.startsWith(tail_)) {
        startOver();
        device_ = file->device;
        inode_ = file->inode;
        file = RegularFile::read(runPath_, 0);
        if (!file)
            return;
    } else {
        file->bytes.remove(0, overlap);
    }
    chain_.add(file->bytes);
    keepTail(file->bytes);
    const QList<HashChain::Point> found = chain_.takeMilestones();
    if (!found.isEmpty()) {
        sheet_.milestones += found;
        unsaved_ = true;
    }
}

void RunSheet::keepTail(const QByteArray& added) {
    tail_ = (tail_ + added).right(TailKept);
}

void RunSheet::startOver() {
    const HashChain::Point was = chain_.now();
    sheet_.notes.append(afterLine(
        QStringLiteral("the run file was cut short, made anew or rewritten during the run (what "
                       "had been hashed of it: %1 bytes, SHA-256 %2); the hashes here are of the "
                       "file that took its place")
            .arg(was.bytes)
            .arg(QString::fromLatin1(was.sha256))));
    sheet_.milestones.clear();
    for (SheetRun& run : sheet_.runs) {
        run.atStart.reset();
        run.atEnd.reset();
    }
    chain_.reset();
    tail_.clear();
    unsaved_ = true;
}

QString RunSheet::afterLine(const QString& text) const {
    return QStringLiteral("after line %1: %2").arg(chain_.lines()).arg(text);
}

Result<void> RunSheet::save() {
    const Result<void> written = saved(sheet_, sheetPath_);
    unsaved_ = !written;
    return written;
}

Result<void> RunSheet::completeFromFiles(const QString& dataFolder, const QString& runFileName,
                                         const RunSheetEnd& end) {
    const QString runPath = QDir(dataFolder).filePath(runFileName);
    const QString sheetPath = Sheet::pathFor(runPath);
    Result<Sheet> read = Sheet::read(sheetPath);
    if (!read)
        return read.missing() ? Failure::missing(QStringLiteral("%1: no sheet").arg(sheetPath))
                              : Failure(QStringLiteral("the run sheet %1 cannot be read: %2")
                                            .arg(sheetPath, read.why()));
    Sheet sheet = *read;
    if (sheet.runs.isEmpty() || sheet.completed())
        return {};
    SheetRun& run = sheet.runs.last();
    if (const Result<RegularFile::Content> file = RegularFile::read(runPath, 0)) {
        noteChanges(sheet, file->bytes, end.at);
        HashChain chain;
        chain.add(file->bytes);
        addMilestones(sheet, chain.takeMilestones());
        run.atEnd = chain.now();
    } else {
        sheet.notes.append(noteAt(end.at, QStringLiteral("the run file could not be read when "
                                                         "its sheet was completed: %1")
                                              .arg(file.why())));
    }
    run.end = end;
    run.completedBy = QLatin1String(FromTheFiles);
    return saved(sheet, sheetPath);
}
