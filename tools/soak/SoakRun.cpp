#include "soak/SoakRun.h"

#include "app/Module1.h"
#include "app/frmMain.h"
#include "bench/BenchLampLife.h"
#include "bench/BenchLine.h"
#include "bench/BenchModel.h"
#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "common/RecordStyle.h"
#include "common/Rounding.h"
#include "regulation/Regulation.h"
#include "release/classic/ClassicRelease.h"
#include "release/current/CurrentRelease.h"
#include "safety/RunGuard.h"
#include "settings/ShuntRegister.h"
#include "soak/CountingLine.h"
#include "virtual/VirtualPlatform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// Takes the resident memory from Linux's process status: "VmRSS:   51234 kB" loses its
// six-character label and its spaces, and the first word gives 51234. Where the file or the line
// is absent the figure is 0.
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The CPU time this process has used, all its threads, in milliseconds.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The lines RecordStyle::splitLines makes of `bytes`, counted without reading them: each
// LF, CR LF or lone CR ends one, and text after the last end makes one more.
qsizetype lineCount(const QByteArray& bytes) {
    qsizetype lines = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // In "a\r\nb" the CR is passed over because an LF follows, the LF counts one and the "b"
        // after it one more: 2. "a\n" gives 1.
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
            ++lines;
    }
    if (!bytes.isEmpty() && bytes.back() != '\n' && bytes.back() != '\r')
        ++lines;
    return lines;
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

} // namespace

QDateTime soakStart(const QString& folder, const QDateTime& fallback) {
    const QDir data(FileUtil::dataFolder(folder));
    QDateTime latest;
    for (const QFileInfo& file : data.entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Records are appended in time order: the latest is among the last lines.
        f.seek(std::max<qint64>(0, f.size() - qint64{64} * 1024));
        const QStringList lines = RecordStyle::splitLines(f.readAll());
        for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
            const Record r = RecordStyle::parse(*line);
            if (r.size() < 2)
                continue;
            const QDateTime at(QDate::fromString(r[0].text, QStringLiteral("yyyy/MM/dd")),
                               QTime::fromString(r[1].text, QStringLiteral("HH:mm:ss")));
            if (at.isValid()) {
                if (!latest.isValid() || at > latest)
                    latest = at;
                break;
            }
        }
    }
    return latest.isValid() ? latest.addSecs(3600) : fallback;
}

QString SoakFigures::line() const {
    const QString lamp =
        lampHours >= 0 ? QStringLiteral(" lamp_hours=%1").arg(lampHours, 0, 'f', 3) : QString();
    const QString beats =
        longestBeatGapMs >= 0
            ? QStringLiteral(" longest_beat_gap_s=%1").arg(longestBeatGapMs / 1000.0, 0, 'f', 1)
            : QString();
    const QString cpu = cpuMsPerPass >= 0
                            ? QStringLiteral(" cpu_ms_per_pass=%1").arg(cpuMsPerPass, 0, 'f', 3)
                            : QString();
    return QStringLiteral("passes=%1 records=%2 lines=%3 virtual_h=%4 wall_s=%5 passes_per_s=%6%7 "
                          "rss_kb_start=%8 rss_kb_end=%9 max_current_a=%10 in_band_pct=%11")
               .arg(passes)
               .arg(records)
               .arg(lines)
               .arg(virtualHours, 0, 'f', 3)
               .arg(wallSeconds, 0, 'f', 2)
               .arg(wallSeconds > 0 ? passes / wallSeconds : 0.0, 0, 'f', 0)
               .arg(cpu)
               .arg(rssStartKb)
               .arg(rssEndKb)
               .arg(maxCurrent, 0, 'f', 6)
               .arg(inBandPct, 0, 'f', 2) +
           lamp + beats;
}

namespace {

// Nothing outlives a run in virtual time, so no guard is started: this one only times the
// program's signs of life on the virtual clock, whose waits are the run's blocking sleeps.
class BeatTimer : public RunGuard {
public:
    explicit BeatTimer(VirtualPlatform& platform) : platform_(platform) {}
    void watch(const RunJournal&) override { beat(); } // a journal carries a beat
    void release() override { last_ = -1; }
    void beat() override {
        const qint64 now = platform_.elapsedMs();
        if (last_ >= 0)
            longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    qint64 longest() const { return longest_; }

private:
    VirtualPlatform& platform_;
    qint64 last_ = -1;
    qint64 longest_ = 0;
};

} // namespace

SoakFigures runSoak(const SoakOptions& options) {
    SoakFigures figures;
    // Every record is synced to the disk; on a RAM disk that costs nothing, so the figures
    // show the program's own work.
    QTemporaryDir temporary(QDir(QStringLiteral("/dev/shm")).exists()
                                ? QStringLiteral("/dev/shm/tessaline-soak-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/tessaline-soak-XXXXXX"));
    const QString folder = options.folder.isEmpty() ? temporary.path() : options.folder;
    QDir().mkpath(folder);

    // A register with the soak's system and the settings that match it, so no dialog opens.
    // The systems of earlier soaks in the folder stay, as "Add a System" leaves them: a soak
    // with another --shunt is the shunt recalibrated, and the report finds the current of
    // each run by them.
    const QString ohms = NumberText::plainDouble(options.bench.shuntOhms);
    const double calibrated = ShuntRegister::ComputeCalShuntVoltage(ohms, options.targetAmps);
    QByteArray systems;
    bool listed = false;
    for (const ShuntRegister::System& system :
         ShuntRegister::systemsOf(ShuntRegister::read(folder)).systems) {
        systems += RecordStyle::encodeLine({Field::ofText(system.name), system.resistance});
        listed = listed || system.resistance.toText() == ohms;
    }
    if (!listed)
        systems += RecordStyle::encodeLine(
            {Field::ofText(systems.isEmpty() ? options.system
                                             : options.system + QLatin1Char(' ') + ohms),
             Field::ofText(ohms)});
    writeFile(QDir(folder).filePath(QStringLiteral("Resistor.txt")),
              RecordStyle::encodeLine(
                  {Field::ofText(QStringLiteral("Current")), Field::ofSingle(options.targetAmps)}) +
                  systems);
    writeFile(QDir(folder).filePath(QStringLiteral("LampCal.ini")),
              RecordStyle::encodeLine(
                  {Field::ofText(QStringLiteral("Comm")), Field::ofText(QStringLiteral("1"))}) +
                  RecordStyle::encodeLine({Field::ofText(QStringLiteral("CalShuntVoltage")),
                                           Field::ofDouble(calibrated)}));

    static const CurrentRelease current;
    static const ClassicRelease classic;
    const ReleaseDescription& release =
        options.classic ? static_cast<const ReleaseDescription&>(classic) : current;

    const QDateTime start = soakStart(folder, QDateTime(QDate(2026, 1, 5), QTime(8, 0, 0)));
    // Earlier runs may have written to the file this run appends to.
    QMap<QString, qsizetype> linesBefore;
    for (const QFileInfo& file : QDir(FileUtil::dataFolder(folder)).entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly))
            linesBefore.insert(file.fileName(), lineCount(f.readAll()));
    }
    VirtualPlatform platform(start);
    BenchConfig benchConfig = options.bench;
    benchConfig.release =
        options.classic ? BenchConfig::Release::Classic : BenchConfig::Release::Current;
    // A lamp that ages goes on from the hours it burned in earlier soaks in this folder.
    const bool ageing = benchConfig.ageingPctPerHour > 0;
    if (ageing) {
        const Result<double> burned = BenchLampLife::read(folder);
        if (!burned)
            figures.messages << burned.why();
        benchConfig.burnedHours = burned.valueOr(0.0);
    }
    BenchModel model(benchConfig);
    BenchLine benchLine(model);
    benchLine.follow(platform);
    CountingLine line(benchLine);

    Module1 module;
    BeatTimer guard(platform);
    auto window = std::make_unique<frmMain>(module, platform, line, release, folder, guard);
    window->Form_Activate();

    platform.setInputResponder(
        [&](const QString& prompt, const QString&) -> std::optional<QString> {
            if (prompt == QStringLiteral("Please Enter Lamp Name"))
                return options.lamp;
            if (prompt.startsWith(QStringLiteral("Please Enter The Instrumnet's Number")))
                return QStringLiteral("071");
            if (prompt == QStringLiteral("Please Enter A Name For The Output File"))
                return QStringLiteral("SOAK.CSV");
            return std::nullopt;
        });
    platform.setMessageResponder([&](const QString& text) -> std::optional<Platform::Button> {
        if (text == QStringLiteral("Are you sure you want to quit ?"))
            return Platform::Button::Yes;
        figures.messages << text;
        return Platform::Button::Ok;
    });

    const qint64 endMs = static_cast<qint64>(options.hours * 3600.0 * 1000.0);
    bool stopped = false;
    bool measuredStart = false;
    // Where the loop's CPU time is counted from, and to: the start-up's font loading and the
    // window's construction are no pass's work.
    double cpuAtStart = 0;
    long long passesAtStart = 0;
    qint64 nextProgress = qint64{3600} * 1000;
    platform.everyProcessEvents([&] {
        if (!window->cmdQuit()->isEnabled())
            return;
        if (!measuredStart) {
            measuredStart = true;
            figures.rssStartKb = residentKb();
            passesAtStart = line.channel2Selections();
            cpuAtStart = cpuMs();
        }
        if (platform.elapsedMs() >= nextProgress) {
            std::fprintf(stderr, "%.0f h of %.3g, %lld passes\n", nextProgress / 3.6e6,
                         options.hours, line.channel2Selections() - 1);
            nextProgress += qint64{3600} * 1000;
        }
        if (!stopped && platform.elapsedMs() >= endMs) {
            stopped = true;
            const long long passes = line.channel2Selections() - passesAtStart;
            if (passes > 0)
                figures.cpuMsPerPass = (cpuMs() - cpuAtStart) / passes;
            if (!options.screenshot.isEmpty()) {
                // No event loop runs the status bar's clock in virtual time.
                window->refreshClock();
                window->grab().save(options.screenshot);
            }
            window->cmdQuit_Click();
        }
    });

    QElapsedTimer wall;
    wall.start();
    try {
        window->cmdStart_Click();
    } catch (const ProgramEnded&) {
        figures.messages << QStringLiteral("the program ended");
    } catch (const UnexpectedPrompt& e) {
        figures.messages << QString::fromLocal8Bit(e.what());
    }
    figures.wallSeconds = wall.nsecsElapsed() / 1e9;
    figures.rssEndKb = residentKb();
    figures.virtualHours = platform.elapsedMs() / 3.6e6;
    figures.passes = std::max(0LL, line.channel2Selections() - 1);
    figures.longestBeatGapMs = guard.longest();
    figures.maxCurrent = line.maxCurrent();
    if (ageing) {
        figures.lampHours = model.burnedHours();
        if (const Result<void> kept = BenchLampLife::write(folder, figures.lampHours); !kept)
            figures.messages << kept.why();
    }

    // The run file as this run left it: the lines and records it added (a header only to a
    // file it made), and how many passes were in band.
    const QString runName = window->state().OutputFileName;
    QFile runFile(QDir(FileUtil::dataFolder(folder)).filePath(runName));
    if (runFile.open(QIODevice::ReadOnly)) {
        const QStringList lines = RecordStyle::splitLines(runFile.readAll());
        const qsizetype before = linesBefore.value(runName, 0);
        figures.madeFile = before == 0;
        const qsizetype first = before + (figures.madeFile ? 1 : 0);
        figures.lines = lines.size() - before;
        figures.records = std::max<qsizetype>(0, lines.size() - first);
        // The first ten passes still settle after the ramp.
        QList<float> shunts;
        for (qsizetype i = first + 10; i < lines.size(); ++i) {
            const Record r = RecordStyle::parse(lines[i]);
            if (r.size() >= 5)
                shunts.append(NumberText::toSingle(r[4].toNumber().value_or(0.0)));
        }
        figures.inBandPct = Regulation::inBandPercent(shunts, static_cast<float>(calibrated));
    }
    return figures;
}
