// Whatever lies in a Data folder through the report's reading of a run file: every line is a
// record, a line it skips with a reason, or the header; the runs take every record once, in
// order, each judged for stability from its own first record; the figures and the plot's
// columns come from those records' measurements and no others. The same bytes read as an Events.log
// give the runs their boundaries.
#include "FuzzCheck.h"
#include "common/RecordStyle.h"
#include "record/RunFile.h"
#include "report/LocalClock.h"
#include "report/RunFileReader.h"
#include "report/RunLogReader.h"
#include "report/RunPlotModel.h"
#include "report/RunSplit.h"
#include "report/RunSummary.h"

#include <QByteArray>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>

namespace {

void checkRuns(const RunFileContent& content, const QList<Run>& runs) {
    qsizetype records = 0;
    qsizetype badLines = 0;
    for (const Run& run : runs) {
        FUZZ_CHECK(!run.records.isEmpty(), "a run without a record");
        FUZZ_CHECK(run.started == run.records.first().at, "a run that starts before its record");
        bool stableSeen = false;
        for (const RunRecord& r : run.records) {
            FUZZ_CHECK(records < content.records.size() && r.line == content.records[records].line,
                       "runs that do not take the records in order");
            ++records;
            if (r.stable && !stableSeen) {
                FUZZ_CHECK(run.stableAt == r.at, "the first stable record is not the run's");
                stableSeen = true;
            }
        }
        FUZZ_CHECK(stableSeen == run.stableAt.has_value(), "a stable moment without a record");
        badLines += run.badLines.size();

        const RunSummary s = RunSummarise::summarise(run, 1.4e-5);
        FUZZ_CHECK(s.passes == run.records.size(), "the figures count other passes");
        FUZZ_CHECK(s.driftedOut >= 0, "drifted out a negative number of times");
        FUZZ_CHECK(s.measurements <= s.passes && s.darkS >= 0 && s.lineDownS >= 0,
                   "more measurements than passes, or a negative time without one");
        const RunPlotModel model(run, 1.4e-5);
        for (const int columns : {1, 7, 800}) {
            qsizetype binned = 0;
            for (const RunPlotModel::Column& c : model.voltColumns(columns))
                binned += c.count;
            FUZZ_CHECK(binned == s.measurements, "the plot's columns are not the measurements");
        }
    }
    FUZZ_CHECK(records == content.records.size(), "the runs lose records");
    if (!runs.isEmpty())
        FUZZ_CHECK(badLines == content.badLines.size(), "the runs lose skipped lines");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // A zone with a change of the clock twice a year, so the hours it skips and repeats are
    // read too.
    LocalClock clock(QTimeZone("Europe/Berlin"));
    const RunFileContent content = RunFileReader::parse(QStringLiteral("run.csv"), bytes, clock);

    const QStringList lines = RecordStyle::splitLines(bytes);
    const qsizetype header =
        !lines.isEmpty() && RecordStyle::parse(lines.first()) == RunFile::header() ? 1 : 0;
    FUZZ_CHECK(content.records.size() + content.badLines.size() + header == lines.size(),
               "a line that is neither a record, a skipped line nor the header");
    int previous = 0;
    for (const RunRecord& r : content.records) {
        FUZZ_CHECK(r.line > previous, "records out of the file's order");
        FUZZ_CHECK(r.date.isValid() && r.time.isValid(), "a record without its time");
        previous = r.line;
    }
    for (const BadLine& b : content.badLines)
        FUZZ_CHECK(!b.why.isEmpty(), "a line skipped without a reason");

    const RunLogs logs = RunLogReader::parse(bytes, clock);
    for (const qint64 gap : {qint64{0}, qint64{30}}) {
        QList<Run> runs = RunSplit::wholeRuns(content, gap, logs.of(QStringLiteral("run.csv")));
        for (Run& run : runs)
            RunSplit::markStable(run, {1, 0.01});
        checkRuns(content, runs);
        for (const Run& run : RunSplit::window(runs, {std::nullopt, std::nullopt, true}))
            FUZZ_CHECK(run.records.first().at == run.stableAt,
                       "--from stable keeps a record before the lamp was stable");
    }
    return 0;
}
