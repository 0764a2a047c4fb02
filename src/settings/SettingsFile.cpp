/*
 * Reads and rewrites the small settings file that holds the port and the calibrated shunt voltage.
 * Both reads take the first two non-blank lines by position and ignore what their keys say. Both
 * writes build two records and replace the file with them: one from the caller's values alone, the
 * other after reading the file, so that the port survives a new voltage.
 */
#include "settings/SettingsFile.h"

#include "common/FileUtil.h"
#include "common/NumberFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

// A file that cannot be read gives an empty list, the same as an empty file, so callers must check
// the size before they index.
QList<Record> readRecords(const QString& programFolder) {
    const Result<QByteArray> read = FileUtil::readAll(SettingsFile::path(programFolder));
    if (!read)
        return {};
    QList<Record> records;
    for (const QString& line : RecordStyle::splitLines(read.value())) {
        if (line.trimmed().isEmpty())
            continue;
        records.append(RecordStyle::parse(line));
        if (records.size() == 2)
            break;
    }
    return records;
}

Result<void> writeRecords(const QString& programFolder, const Record& r1, const Record& r2) {
    // Looked up before the write, while an old spelling is still the one to be found. If this
    // gives lampcal.ini, the new LampCal.ini is written first and the old file removed afterwards,
    // so a failed write leaves the old one in place.
    const QString existing = SettingsFile::path(programFolder);
    const QString target =
        QDir(programFolder).filePath(QString::fromLatin1(SettingsFile::FileName));
    const Result<void> written =
        FileUtil::replaceWhole(target, RecordStyle::encodeLine(r1) + RecordStyle::encodeLine(r2));
    if (!written)
        return Failure(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(target), written.why()));
    // A copy from another system may have spelt the name differently: keep one file.
    if (QFileInfo(existing).fileName() != QFileInfo(target).fileName())
        QFile::remove(existing);
    return written;
}

} // namespace

namespace SettingsFile {

QString path(const QString& programFolder) {
    return FileUtil::findNoCase(programFolder, QString::fromLatin1(FileName));
}

StartupValues startupRead(const QString& programFolder) {
    StartupValues values;
    values.port = Field::ofText(QString());
    const QList<Record> records = readRecords(programFolder);
    if (!records.isEmpty() && records[0].size() >= 2)
        values.port = records[0][1];
    if (records.size() >= 2 && records[1].size() >= 2) {
        const std::optional<double> v = records[1][1].toNumber();
        // A number that is not finite leaves the voltage at its default of 0.
        if (v && std::isfinite(*v))
            values.voltage = *v;
    }
    return values;
}

std::optional<Field> dialogRead(const QString& programFolder) {
    const QList<Record> records = readRecords(programFolder);
    if (records.size() >= 2 && records[1].size() >= 2)
        return records[1][1];
    return std::nullopt;
}

// Reads nothing first, so both keys go back to their standard spelling whatever the file held.
Result<void> SaveLampCal(const QString& programFolder, int portNumber, float calShuntVoltage) {
    const Record r1{Field::ofText(QStringLiteral("Comm")),
                    Field::ofText(QString::number(portNumber))};
    const Record r2{Field::ofText(QStringLiteral("CalShuntVoltage")),
                    Field::ofText(NumberText::plainSingle(calShuntVoltage))};
    return writeRecords(programFolder, r1, r2);
}

Result<void> StoreCalShuntVoltage(const QString& programFolder, double voltage) {
    const QList<Record> records = readRecords(programFolder);
    Record r1{Field::ofText(QStringLiteral("Comm")), Field::ofText(QStringLiteral("1"))};
    Field key = Field::ofText(QStringLiteral("CalShuntVoltage"));
    // Record 1 is kept only with both its fields, since the port is the second. For record 2 the
    // key alone is enough, because its voltage is replaced anyway.
    if (!records.isEmpty() && records[0].size() >= 2)
        r1 = records[0];
    if (records.size() >= 2 && !records[1].isEmpty())
        key = records[1][0];
    return writeRecords(programFolder, r1, Record{key, Field::ofDouble(voltage)});
}

} // namespace SettingsFile
