#include "ShuntRegister.h"

#include "FileUtil.h"
#include "NumberText.h"
#include "RecordStyle.h"

#include <QDir>

#include <cmath>

namespace ShuntRegister {

QString path(const QString& programFolder) {
    return FileUtil::findNoCase(programFolder, QString::fromLatin1(FileName));
}

std::optional<float> readTargetCurrent(const QString& programFolder, QString* why) {
    const QString file = path(programFolder);
    QByteArray content;
    QString error;
    bool missing = false;
    if (!FileUtil::readAll(file, &content, &error, &missing)) {
        if (why)
            *why = missing ? QStringLiteral("The register %1 does not exist.")
                                 .arg(QDir::toNativeSeparators(file))
                           : QStringLiteral("The register %1 cannot be read: %2")
                                 .arg(QDir::toNativeSeparators(file), error);
        return std::nullopt;
    }
    for (const QString& line : RecordStyle::splitLines(content)) {
        if (line.trimmed().isEmpty())
            continue;
        const Record header = RecordStyle::parse(line);
        bool ok = false;
        const double value = header.size() >= 2 ? header[1].toDouble(&ok) : 0.0;
        if (!ok || !std::isfinite(value)) {
            if (why)
                *why = QStringLiteral("The register %1 holds no target current in its first line.")
                           .arg(QDir::toNativeSeparators(file));
            return std::nullopt;
        }
        return static_cast<float>(value);
    }
    if (why)
        *why = QStringLiteral("The register %1 is empty.").arg(QDir::toNativeSeparators(file));
    return std::nullopt;
}

double ComputeCalShuntVoltage(const QString& resistance, float current) {
    const float r = static_cast<float>(NumberText::parseNumber(resistance));
    const double p = static_cast<double>(r) * static_cast<double>(current);
    return NumberText::roundHalfAway(p, 6);
}

} // namespace ShuntRegister
