/*
 * Reads, checks and rewrites the shunt register, and stores the voltage that follows from it. No
 * state is kept between calls: read() takes a snapshot of the file as a Contents, usable() turns
 * that snapshot into a go-ahead or a refusal with its reason, and a change builds the full list of
 * records from it for writeRecords(). commit() runs this chain and then writes the settings file;
 * the snapshot it took first is what restore() falls back on when that second write fails.
 */
#include "settings/ShuntRegister.h"

#include "common/FileUtil.h"
#include "common/NumberParse.h"
#include "common/Rounding.h"
#include "settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

QString native(const QString& file) {
    return QDir::toNativeSeparators(file);
}

QString tempPath(const QString& programFolder) {
    return QDir(programFolder).filePath(QString::fromLatin1(ShuntRegister::TempFileName));
}

// Replaces the register whole with `records`. Nothing is dropped on the way: every record
// read is handed in again by the callers.
Result<void> writeRecords(const QString& programFolder, const QString& file,
                          const QList<Record>& records) {
    // Blank lines are no records, so read() has left them out and a rewritten register comes out
    // without them.
    QByteArray content;
    for (const Record& r : records)
        content += RecordStyle::encodeLine(r);
    const Result<void> written = FileUtil::replaceWhole(file, content, tempPath(programFolder));
    if (written)
        return written;
    return Failure(
        QStringLiteral("The register %1 could not be rewritten (%2); it was left as it was.")
            .arg(native(file), written.why()));
}

// Needs at least one record in `contents`, since first() on an empty list is not allowed; callers
// check with usable(..., true) or hasHeader() first. The header comes out with exactly two fields,
// the old label and the new current.
QList<Record> withHeaderCurrent(const ShuntRegister::Contents& contents, float current) {
    QList<Record> records;
    records.reserve(contents.records.size() + 1);
    const Record& old = contents.records.first().record;
    // A header record without fields has no label to keep, so it gets an empty one and the current
    // still lands in the second field.
    Record header{old.isEmpty() ? Field::ofText(QString()) : old.first(), Field::ofSingle(current)};
    records.append(header);
    for (qsizetype i = 1; i < contents.records.size(); ++i)
        records.append(contents.records[i].record);
    return records;
}

} // namespace

namespace ShuntRegister {

QString path(const QString& programFolder) {
    return FileUtil::findNoCase(programFolder, QString::fromLatin1(FileName));
}

// The bound is a single too, so a typed 8.3 narrowed to single equals it and passes. 0 and NaN
// fail.
bool isValidCurrent(float current) {
    return current > 0.0f && current <= MaxCurrent;
}

// Nothing for a header of fewer than two fields, a text that is no number, or an infinite one. The
// range is not judged here; that is left to isValidCurrent().
std::optional<float> Contents::headerCurrent() const {
    if (records.isEmpty() || records.first().record.size() < 2)
        return std::nullopt;
    const std::optional<double> value = records.first().record[1].toNumber();
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return static_cast<float>(*value);
}

Contents read(const QString& programFolder) {
    Contents contents;
    contents.file = path(programFolder);
    const Result<QByteArray> read = FileUtil::readAll(contents.file);
    if (!read) {
        // The two states are kept apart because commit() may make a missing register anew, but
        // must not write over one that is there and could not be read.
        contents.state = read.missing() ? Contents::State::Missing : Contents::State::Unreadable;
        contents.error = read.why();
        return contents;
    }
    contents.state = Contents::State::Read;
    contents.bytes = read.value();
    const QStringList lines = RecordStyle::splitLines(contents.bytes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        // The number counts blank lines, the index in `records` does not: with a header, a blank
        // line and a system, the system is records[1] with number 3, the line an editor shows.
        contents.records.append(Line{static_cast<int>(i + 1), RecordStyle::parse(lines[i])});
    }
    return contents;
}

// Starts at 1 to pass over the header, so an empty register gives no systems and no problems. A
// resistance that is no number still makes a system here; validResistance() refuses it when it is
// chosen.
Systems systemsOf(const Contents& contents) {
    Systems out;
    for (qsizetype i = 1; i < contents.records.size(); ++i) {
        const Line& line = contents.records[i];
        if (line.record.size() < 2) {
            out.problems.append(
                QStringLiteral("%1, line %2: a system needs a name and a resistance.")
                    .arg(native(contents.file))
                    .arg(line.number));
            continue;
        }
        out.systems.append(System{line.record[0].toText(), line.record[1]});
    }
    return out;
}

Result<float> readTargetCurrent(const QString& programFolder) {
    const Contents contents = read(programFolder);
    // Checked first so that a missing, unreadable or empty register gives its own reason; the
    // message at the end is then left for a header whose current is absent or no number.
    if (const Result<void> serves = usable(contents, true); !serves)
        return serves.failure();
    if (const std::optional<float> current = contents.headerCurrent())
        return *current;
    return Failure(QStringLiteral("The register %1 holds no target current in its first line.")
                       .arg(native(contents.file)));
}

std::optional<float> validResistance(const QString& text) {
    const std::optional<double> typed = NumberText::parseNumber(text);
    if (!typed)
        return std::nullopt;
    // Narrowed before the test, because the single is what the voltage is computed from: 1e-60 is
    // above 0 as a double but 0 as a single, and is refused.
    const float v = static_cast<float>(*typed);
    if (!std::isfinite(v) || v <= 0.0f)
        return std::nullopt;
    return v;
}

double ComputeCalShuntVoltage(const QString& resistance, float current) {
    // Only a resistance validResistance() took comes here; anything else counts as 0 ohms.
    const float r = static_cast<float>(NumberText::parseNumber(resistance).value_or(0.0));
    // The rounding takes off the error of the singles: 0.1 ohms at 8.2 amperes multiplies to about
    // 0.819999993 and gives 0.82.
    const double p = static_cast<double>(r) * static_cast<double>(current);
    return NumberText::roundHalfAway(p, 6);
}

// Both sides are compared as singles, the precision in which the caller holds the voltage; a
// double such as 0.82 would not equal its own single. When several systems give the voltage, the
// first one is returned.
std::optional<System> systemGiving(const Systems& systems, float current, float calShuntVoltage) {
    for (const System& system : systems.systems)
        if (static_cast<float>(ComputeCalShuntVoltage(system.resistance.toText(), current)) ==
            calShuntVoltage)
            return system;
    return std::nullopt;
}

Result<void> RewriteRegisterHeader(const QString& programFolder, float current) {
    const Contents contents = read(programFolder);
    if (const Result<void> serves = usable(contents, true); !serves)
        return serves;
    return writeRecords(programFolder, contents.file, withHeaderCurrent(contents, current));
}

// `before` must be a snapshot in state Missing or Read. An unreadable one carries no bytes, and
// putting it back would empty the register; commit() refuses that state before it changes
// anything.
Result<void> restore(const Contents& before) {
    if (before.state == Contents::State::Missing) {
        // remove() also fails when there is no file, which is the state wanted here, so the second
        // test counts that as done.
        if (QFile::remove(before.file) || !QFile::exists(before.file))
            return Result<void>::done();
        return Failure(
            QStringLiteral("The register %1 could not be removed again.").arg(native(before.file)));
    }
    // The raw bytes go back, not the parsed records, so blank lines and the original spelling of
    // the fields return as well.
    const Result<void> put = FileUtil::replaceWhole(
        before.file, before.bytes, tempPath(QFileInfo(before.file).absolutePath()));
    if (put)
        return put;
    return Failure(QStringLiteral("The register %1 could not be put back (%2).")
                       .arg(native(before.file), put.why()));
}

// Without `needHeader` a missing or empty register passes, since a new one can be started from it;
// an unreadable one fails either way. An empty Result means success.
Result<void> usable(const Contents& contents, bool needHeader) {
    switch (contents.state) {
    case Contents::State::Unreadable:
        return Failure(QStringLiteral("The register %1 cannot be read: %2")
                           .arg(native(contents.file), contents.error));
    case Contents::State::Missing:
        if (needHeader)
            return Failure(
                QStringLiteral("The register %1 does not exist.").arg(native(contents.file)));
        return {};
    case Contents::State::Read:
        break;
    }
    if (needHeader && !contents.hasHeader())
        return Failure(QStringLiteral("The register %1 is empty.").arg(native(contents.file)));
    return {};
}

// Neither `current` nor `resistance` is checked here: callers pass a current that isValidCurrent()
// took and a text that validResistance() took. With `added`, `resistance` is to be the same text
// as the new system's, or the stored voltage would belong to another system.
Result<double> commit(const QString& programFolder, float current, const QString& resistance,
                      const std::optional<NewSystem>& added) {
    const Contents before = read(programFolder);
    // Only an added system lets the register start from nothing. Without one there must be a
    // header already, as a choice among existing systems cannot come from an empty register.
    if (const Result<void> serves = usable(before, !added); !serves)
        return serves.failure();
    QList<Record> records;
    if (before.hasHeader()) {
        records = withHeaderCurrent(before, current);
    } else {
        records.append(
            Record{Field::ofText(QString::fromLatin1(NewHeaderLabel)), Field::ofSingle(current)});
    }
    if (added)
        records.append(Record{Field::ofText(added->name), Field::ofText(added->resistance)});
    // The system and the header's current go in with one rewrite, so that a failure leaves
    // neither half behind.
    if (const Result<void> written = writeRecords(programFolder, before.file, records); !written)
        return written.failure();

    const double voltage = ComputeCalShuntVoltage(resistance, current);
    if (const Result<void> stored = SettingsFile::StoreCalShuntVoltage(programFolder, voltage);
        !stored) {
        const QString why = QStringLiteral("The calibrated shunt voltage could not be stored in %1")
                                .arg(stored.why());
        // When the undo fails too, both reasons are given, and the kind tells the caller not to
        // claim that nothing changed.
        if (const Result<void> undone = restore(before); !undone)
            return Failure(why + QStringLiteral("\r\n") + undone.why(), Failure::Kind::LeftChanged);
        return Failure(why);
    }
    return voltage;
}

} // namespace ShuntRegister
