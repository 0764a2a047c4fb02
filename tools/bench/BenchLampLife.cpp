#include "bench/BenchLampLife.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cmath>

namespace BenchLampLife {

bool read(const QString& folder, double* hours, QString* error) {
    QFile file(QDir(folder).filePath(QString::fromLatin1(FileName)));
    *hours = 0;
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    const QByteArray line = file.readLine(200).trimmed();
    bool ok = false;
    const double value = line.startsWith("burned_hours=") ? line.mid(13).toDouble(&ok) : 0;
    if (!ok || !std::isfinite(value) || value < 0) {
        *error = QStringLiteral("%1: no \"burned_hours=H\"").arg(file.fileName());
        return false;
    }
    *hours = value;
    return true;
}

bool write(const QString& folder, double hours, QString* error) {
    QSaveFile file(QDir(folder).filePath(QString::fromLatin1(FileName)));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("burned_hours=" + QByteArray::number(hours, 'f', 6) + '\n') < 0 ||
        !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

} // namespace BenchLampLife
