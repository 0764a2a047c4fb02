/*
 * Builds run files as bytes in memory and takes them through the report's own steps. line() alone
 * fixes the layout of a record, and lineAt(), quietAt() and lampRun() all end in it. read() parses
 * the bytes, runs() splits what was read and onlyRun() summarises the single run. No state is kept
 * from one call to the next.
 */
#include "ReportFixtures.h"

#include <gtest/gtest.h>

namespace ReportFixtures {

QDateTime wall(int h, int m, int s) {
    return QDateTime(QDate(2024, 3, 7), QTime(h, m, s), Qt::UTC);
}

QByteArray line(const QString& date, const QString& time, const QString& lamp, const QString& cal,
                const QString& shunt, const QString& percent) {
    return QStringLiteral("\"%1\",\"%2\",\"%3\",%4,\"%5\",\"%6\"\r\n")
        .arg(date, time, lamp, cal, shunt, percent)
        .toUtf8();
}

QByteArray lineAt(const QDateTime& wall, const QString& lamp, const QString& cal,
                  const QString& shunt, const QString& percent) {
    return line(wall.toString(QStringLiteral("yyyy/MM/dd")),
                wall.toString(QStringLiteral("HH:mm:ss")), lamp, cal, shunt, percent);
}

QByteArray quietAt(const QDateTime& wall) {
    return lineAt(wall, QStringLiteral("96.5000"), QStringLiteral("0.8"),
                  QStringLiteral("0.800000"), QStringLiteral("0.0000"));
}

QByteArray lampRun(int minutes, const std::function<double(double)>& percent,
                   const QDateTime& start) {
    QByteArray content;
    // The end is left out: 9 minutes give 90 records, the last at 534 s.
    for (int s = 0; s < minutes * 60; s += 6)
        content +=
            lineAt(start.addSecs(s), QString::number(96.5 * (1 + percent(s / 60.0) / 100), 'f', 4),
                   "0.8", "0.8", "0.0000");
    return content;
}

double climbThenFlat(double minutes) {
    return 0.05 * std::min(minutes, 15.0);
}

RunFileContent read(const QByteArray& content, const QString& name) {
    LocalClock clock;
    return RunFileReader::parse(name, content, clock);
}

QList<::Run> runs(const QByteArray& content, qint64 gap) {
    return RunSplit::split(read(content), gap);
}

RunSummary onlyRun(const QByteArray& content, double bandFraction) {
    const QList<::Run> found = runs(content);
    // EXPECT, since ASSERT needs a function that returns void; the test for an empty list then
    // keeps first() from being called on nothing.
    EXPECT_EQ(found.size(), 1);
    if (found.isEmpty())
        return {};
    return RunSummarise::summarise(found.first(), bandFraction);
}

} // namespace ReportFixtures
