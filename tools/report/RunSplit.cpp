#include "report/RunSplit.h"

#include "report/RunName.h"

namespace RunSplit {

QList<Run> split(const RunFileContent& content, qint64 gapSeconds, std::optional<qint64> from,
                 std::optional<qint64> to) {
    const QString lamp = content.records.isEmpty()
                             ? QString()
                             : RunName::lampName(content.path, content.records.first().date);
    QList<Run> runs;
    const RunRecord* previous = nullptr;
    bool startNew = true;
    for (const RunRecord& r : content.records) {
        if (previous && (r.at < previous->at || r.at - previous->at > gapSeconds ||
                         r.calShuntVoltage != previous->calShuntVoltage))
            startNew = true;
        previous = &r;
        // Records outside the window still mark the breaks: a run whose start the window cut
        // off goes on as one run from its first kept record.
        if ((from && r.at < *from) || (to && r.at > *to))
            continue;
        if (startNew) {
            runs.append(Run{content.path, lamp, {}, {}});
            startNew = false;
        }
        runs.last().records.append(r);
    }
    for (const BadLine& bad : content.badLines) {
        if (runs.isEmpty())
            break;
        qsizetype owner = 0;
        while (owner + 1 < runs.size() && runs[owner + 1].records.first().line < bad.line)
            ++owner;
        runs[owner].badLines.append(bad.line);
    }
    return runs;
}

} // namespace RunSplit
