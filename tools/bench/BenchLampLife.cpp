/*
 * Keeps the lamp's burned hours in a one-line text file, where a missing file means a new lamp but
 * an unreadable or malformed one is a failure.
 */
#include "bench/BenchLampLife.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cmath>

namespace BenchLampLife {

Result<double> read(const QString& folder) {
    QFile file(QDir(folder).filePath(QString::fromLatin1(FileName)));
    if (!file.exists())
        return 0.0;
    if (!file.open(QIODevice::ReadOnly))
        return Failure(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    const QByteArray line = file.readLine(200).trimmed();
    bool ok = false;
    // 13 is the length of "burned_hours=". Without that prefix `ok` stays false, so the line fails
    // below just as a bad number does.
    const double value = line.startsWith("burned_hours=") ? line.mid(13).toDouble(&ok) : 0;
    if (!ok || !std::isfinite(value) || value < 0)
        return Failure(QStringLiteral("%1: no \"burned_hours=H\"").arg(file.fileName()));
    return value;
}

Result<void> write(const QString& folder, double hours) {
    QSaveFile file(QDir(folder).filePath(QString::fromLatin1(FileName)));
    // The old file stays until commit() succeeds. Six decimals keep steps of 3.6 ms.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("burned_hours=" + QByteArray::number(hours, 'f', 6) + '\n') < 0 ||
        !file.commit())
        return Failure(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    return {};
}

} // namespace BenchLampLife
