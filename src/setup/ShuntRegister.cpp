/*
 * Keeps the text register of measuring systems and works out the calibrated shunt voltage from a
 * resistance and a target current. read() parses the file into a Contents snapshot that the other
 * functions work from, and changes go back as a complete new file through writeRecords().
 * AddSystem() ties the steps together: it questions the operator, rewrites the register, stores
 * the voltage in the settings, and hands the snapshot to restore() if that second store fails. The
 * caller's voltage variable is assigned last, so it keeps its old value whenever AddSystem()
 * returns false.
 */
#include "ShuntRegister.h"

#include "FileUtil.h"
#include "NumberText.h"
#include "Platform.h"
#include "SettingsFile.h"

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
bool writeRecords(const QString& programFolder, const QString& file, const QList<Record>& records,
                  QString* error) {
    // The whole text is built in memory before the file is touched, so the replacement gets either
    // all records or none.
    QByteArray content;
    for (const Record& r : records)
        content += RecordStyle::encodeLine(r);
    QString why;
    if (FileUtil::replaceWhole(file, content, &why, tempPath(programFolder)))
        return true;
    if (error)
        *error =
            QStringLiteral("The register %1 could not be rewritten (%2); it was left as it was.")
                .arg(native(file), why);
    return false;
}

// Needs at least one record, since first() on an empty list is not allowed; callers test
// hasHeader() beforehand. The header is rebuilt as two fields, the old label (or an empty text)
// and the new current, so a header that held a label alone gains its current here. The systems
// follow in their old order.
QList<Record> withHeaderCurrent(const ShuntRegister::Contents& contents, float current) {
    QList<Record> records;
    records.reserve(contents.records.size() + 1);
    const Record& old = contents.records.first().record;
    Record header{old.isEmpty() ? Field::ofText(QString()) : old.first(), Field::ofSingle(current)};
    records.append(header);
    for (qsizetype i = 1; i < contents.records.size(); ++i)
        records.append(contents.records[i].record);
    return records;
}

QString askName(Platform& platform) {
    return platform.inputBox(QStringLiteral("Please Enter a Name For The New System "), QString(),
                             QString());
}

// The name of the new system, or nothing when the operator gives up.
std::optional<QString> askForName(Platform& platform) {
    // The first empty answer just brings the question up again; from the second one on, each empty
    // answer also raises the exit question. So two empty answers and a Yes end the loop, while a
    // No asks for the name once more. After a name that cannot be carried, the count starts over.
    for (;;) {
        QString name = askName(platform);
        while (name.isEmpty()) {
            name = askName(platform);
            if (name.isEmpty() &&
                platform.messageBox(QStringLiteral("Do you want to exit ?"),
                                    Platform::Buttons::YesNo, QString()) == Platform::Button::Yes)
                return std::nullopt;
        }
        // A quote would end the field early and a line break would split the record.
        if (RecordStyle::canCarry(name))
            return name;
        platform.messageBox(QStringLiteral("A system name cannot hold a double quote or a control "
                                           "character. Please enter the name again."),
                            Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
    }
}

} // namespace

namespace ShuntRegister {

QString path(const QString& programFolder) {
    return FileUtil::findNoCase(programFolder, QString::fromLatin1(FileName));
}

// Zero is out and MaxCurrent itself is in. NaN fails both comparisons and is therefore refused as
// well.
bool isValidCurrent(float current) {
    return current > 0.0f && current <= MaxCurrent;
}

// Checks that the second header field is a finite number, not that the lamp can take it: 0 or 12
// comes back as it stands. Callers that need a usable current must pass the result through
// isValidCurrent().
std::optional<float> Contents::headerCurrent() const {
    if (records.isEmpty() || records.first().record.size() < 2)
        return std::nullopt;
    bool ok = false;
    const double value = records.first().record[1].toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return static_cast<float>(value);
}

// Failure is told through the state, with the records left empty. The raw bytes stay in the
// snapshot beside the parsed records because restore() writes them back unaltered.
Contents read(const QString& programFolder) {
    Contents contents;
    contents.file = path(programFolder);
    bool missing = false;
    if (!FileUtil::readAll(contents.file, &contents.bytes, &contents.error, &missing)) {
        contents.state = missing ? Contents::State::Missing : Contents::State::Unreadable;
        return contents;
    }
    contents.state = Contents::State::Read;
    const QStringList lines = RecordStyle::splitLines(contents.bytes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        contents.records.append(Line{static_cast<int>(i + 1), RecordStyle::parse(lines[i])});
    }
    return contents;
}

// Record 0 is the header, so the systems start at 1, and an empty register gives an empty result.
// A record that is too short is reported and skipped without stopping the rest. The resistance is
// passed on unchecked; whoever uses it has to call validResistance().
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

std::optional<float> readTargetCurrent(const QString& programFolder, QString* why) {
    const Contents contents = read(programFolder);
    QString reason;
    std::optional<float> current;
    // The order of the tests matters: each branch relies on the earlier ones having failed, and
    // the header is looked at only once the file is known to be read. The last condition also
    // assigns `current`, so it is set on that path alone and an empty `current` means that
    // `reason` was filled.
    if (contents.state == Contents::State::Missing)
        reason = QStringLiteral("The register %1 does not exist.").arg(native(contents.file));
    else if (contents.state == Contents::State::Unreadable)
        reason = QStringLiteral("The register %1 cannot be read: %2")
                     .arg(native(contents.file), contents.error);
    else if (!contents.hasHeader())
        reason = QStringLiteral("The register %1 is empty.").arg(native(contents.file));
    else if (!(current = contents.headerCurrent()))
        reason = QStringLiteral("The register %1 holds no target current in its first line.")
                     .arg(native(contents.file));
    if (!current && why)
        *why = reason;
    return current;
}

// The tests run on the single, not on the parsed double, because the single is what the voltage is
// computed from. A number as small as 1e-50 becomes zero when narrowed and is refused with the
// zeros and negatives.
std::optional<float> validResistance(const QString& text) {
    bool ok = false;
    const float v = static_cast<float>(NumberText::parseNumber(text, &ok));
    if (!ok || !std::isfinite(v) || v <= 0.0f)
        return std::nullopt;
    return v;
}

// The parse result is not checked here, so the text should have passed validResistance() first.
// Example: "0.1" becomes the single 0.10000000149, times 8.0 gives 0.8000000119, and rounding to
// six decimals leaves 0.8.
double ComputeCalShuntVoltage(const QString& resistance, float current) {
    const float r = static_cast<float>(NumberText::parseNumber(resistance));
    const double p = static_cast<double>(r) * static_cast<double>(current);
    return NumberText::roundHalfAway(p, 6);
}

// Changes the current in an existing register and does not create one. `before` is filled ahead of
// the checks, so the caller holds the snapshot for restore() even when this returns false.
bool RewriteRegisterHeader(const QString& programFolder, float current, QString* error,
                           Contents* before) {
    const Contents contents = read(programFolder);
    if (before)
        *before = contents;
    QString why;
    switch (contents.state) {
    case Contents::State::Missing:
        why = QStringLiteral("The register %1 does not exist.").arg(native(contents.file));
        break;
    case Contents::State::Unreadable:
        why = QStringLiteral("The register %1 cannot be read: %2")
                  .arg(native(contents.file), contents.error);
        break;
    case Contents::State::Read:
        if (!contents.hasHeader())
            why = QStringLiteral("The register %1 is empty.").arg(native(contents.file));
        break;
    }
    // An empty `why` means that the file was read and has a header, which is what
    // withHeaderCurrent() requires below.
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    return writeRecords(programFolder, contents.file, withHeaderCurrent(contents, current), error);
}

// Puts the register back to the state that the snapshot recorded, so the snapshot must have been
// taken before the write.
bool restore(const Contents& before, QString* error) {
    if (before.state == Contents::State::Missing) {
        // The register did not exist before, so undoing means deleting it. A failed removal still
        // counts as success when no file is there, since that is the wanted end state.
        if (QFile::remove(before.file) || !QFile::exists(before.file))
            return true;
        if (error)
            *error = QStringLiteral("The register %1 could not be removed again.")
                         .arg(native(before.file));
        return false;
    }
    // The saved bytes are written rather than re-encoded records, which brings back blank lines
    // and the original spelling too.
    QString why;
    if (FileUtil::replaceWhole(before.file, before.bytes, &why,
                               tempPath(QFileInfo(before.file).absolutePath())))
        return true;
    if (error)
        *error = QStringLiteral("The register %1 could not be put back (%2).")
                     .arg(native(before.file), why);
    return false;
}

QString selectCurrentFirst() {
    return QStringLiteral("Please select a current in the menu Select Current first.");
}

// Returns true only when both the register and the settings have taken the new system. Every other
// exit leaves gCalShuntVoltage alone.
bool AddSystem(Platform& platform, const QString& programFolder, float current,
               double& gCalShuntVoltage) {
    const auto tell = [&platform](const QString& text) {
        platform.messageBox(text, Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
    };
    if (!isValidCurrent(current)) {
        tell(selectCurrentFirst());
        return false;
    }
    // Refused before any question, so that nobody types a system that cannot be kept.
    const auto unreadable = [&tell](const Contents& contents) {
        if (contents.state != Contents::State::Unreadable)
            return false;
        tell(QStringLiteral("The register %1 cannot be read: %2\r\nNo system was added.")
                 .arg(native(contents.file), contents.error));
        return true;
    };
    if (unreadable(read(programFolder)))
        return false;

    const std::optional<QString> name = askForName(platform);
    if (!name)
        return false;

    const QString typed =
        platform.inputBox(QStringLiteral("Please Enter the Calibrated Resistor Value"),
                          QStringLiteral("Resistor"), QString());
    // Stored as typed, so it must also be a text that a quoted field can carry ("0.1\t").
    const std::optional<float> resistance =
        RecordStyle::canCarry(typed) ? validResistance(typed) : std::nullopt;
    if (!resistance) {
        platform.messageBox(typed + QStringLiteral(" is not a valid resistance value !"),
                            Platform::Buttons::Ok, QString());
        return false;
    }
    // Exactly 2 Ohms goes through without a question. Any answer other than Yes gives up the
    // addition.
    if (*resistance > 2.0f &&
        platform.messageBox(NumberText::generalSingle(*resistance) +
                                QStringLiteral(" Ohms appears to be too large. May cause the "
                                               "system to over range.\r\nDo you still want to "
                                               "continue ?"),
                            Platform::Buttons::YesNo, QString()) != Platform::Button::Yes)
        return false;

    // Read again: the register may have been edited while the questions stood open. The
    // system and the header's current then go in with one rewrite, so that a failure leaves
    // neither half behind.
    const Contents before = read(programFolder);
    if (unreadable(before))
        return false;
    // With no header to update, as in a missing or empty file, the new register starts with a
    // fresh label and the current. Either way the new system becomes the last record.
    QList<Record> records;
    if (before.hasHeader()) {
        records = withHeaderCurrent(before, current);
    } else {
        records.append(
            Record{Field::ofText(QString::fromLatin1(NewHeaderLabel)), Field::ofSingle(current)});
    }
    records.append(Record{Field::ofText(*name), Field::ofText(typed)});
    QString error;
    // A failure here needs no undo, as the settings have not been touched yet.
    if (!writeRecords(programFolder, before.file, records, &error)) {
        tell(error + QStringLiteral("\r\nNo system was added."));
        return false;
    }

    // The register already holds the new system at this point, so a failed store has to take it
    // out again. If the undo fails as well, the message says that the system remains without its
    // voltage instead of claiming that nothing was added.
    const double voltage = ComputeCalShuntVoltage(typed, current);
    if (!SettingsFile::StoreCalShuntVoltage(programFolder, voltage, &error)) {
        QString text =
            QStringLiteral("The calibrated shunt voltage could not be stored in %1").arg(error);
        QString undo;
        if (restore(before, &undo))
            text += QStringLiteral("\r\nNo system was added.");
        else
            text += QStringLiteral("\r\n%1 The new system stands in it, but its voltage is not "
                                   "stored.")
                        .arg(undo);
        tell(text);
        return false;
    }
    gCalShuntVoltage = voltage;
    return true;
}

} // namespace ShuntRegister
