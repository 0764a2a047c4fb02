#pragma once

#include "common/RecordStyle.h"
#include "release/current/CurrentRelease.h"
#include "support/ForwardingLine.h"
#include "support/RigFixture.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

// The bench's line with faults the bench itself does not make: the replies to a span of
// readings spoilt on their way. Every write is counted, failed or not, so that a test can
// tell how many passes a run made even when the line refused them.
class FaultyLine : public ForwardingLine {
public:
    enum class Spoil {
        EmptyLine, // the reply is a bare line end
        Truncated, // the reply is cut short at a random place
        Doubled,   // the reply comes twice
        LeftOver,  // the reply to the reading before stands in front of it
    };

    explicit FaultyLine(BenchLine& bench) : ForwardingLine(bench), bench_(bench) {}

    // The program's death, thrown from inside a write.
    struct Died {};
    // The next write of `command` (without its line end) goes out, and the program dies
    // right after it, its answer still on its way.
    void dieAfterNext(const QByteArray& command) { dieAfter_ = command; }

    // The replies to readings `first` to `last`, counted from 1 as the bench counts them.
    void spoil(Spoil kind, int first, int last);
    // Writes of `text` (without its line end) that the program attempted.
    int attempts(const QByteArray& text) const;
    // The device the port stands for, as a real line names it; none by default.
    void setDevice(const QString& path) { device_ = path; }
    QString device() const override { return device_; }

    bool write(const QByteArray& bytes) override;
    bool read(QByteArray* text) override;

private:
    BenchLine& bench_;
    Spoil kind_ = Spoil::EmptyLine;
    int first_ = 0;
    int last_ = -1;
    QByteArray previous_;
    QByteArray dieAfter_;
    QString device_;
    QList<QByteArray> written_;
    std::mt19937 random_{7};
};

// The window rig on the simulated bench, through a line that can spoil replies: the program
// folder holds a register of one 0.1 ohm system at 8 A and settings for 0.8 V on Comm 1.
class BenchWindow : public ReleaseRig<CurrentRelease> {
public:
    static constexpr float Target = 8.0f;
    static constexpr double MaxCurrent = 8.3;
    // When the monitoring loop starts: the run start's handshake, questions, initialisation
    // and baseline, then the ramp to 8 A.
    static constexpr qint64 LoopStartMs = 31600;
    static constexpr qint64 PassMs = 6600;
    static constexpr int BaselineReadings = 10;
    static constexpr int ReadingsPerPass = 10;

    // The bench as it is by default, with a fixed seed.
    static BenchConfig defaultConfig();
    explicit BenchWindow(const BenchConfig& config = defaultConfig());
    ~BenchWindow();

    // Builds the window and runs its first activation.
    void open();
    // Clicks "Turn Lamp On and Monitor" and answers the names (answers scripted before come
    // first); runs `duringRun` at every event processing of the run, and confirms "Turn Lamp
    // Off" at the first one at or after `stopMs` where the button can be clicked. Returns
    // when the click's handler does.
    void run(qint64 stopMs, const QString& lamp = QStringLiteral("L1"),
             const QString& number = QStringLiteral("071"));
    std::function<void()> duringRun;

    // Passes the loop made: each ends with one "*CLS", after the four of the initialisation
    // and the one after the ramp.
    int passes() const;
    // The pass under way (1 for the first), counted by the readings taken.
    int passOfReadings() const;
    QString runFilePath() const;
    QStringList runFileLines() const;
    // The first panel of the status bar as each pass left it, in order.
    const QStringList& statusByPass() const { return statusByPass_; }

    // Checks that hold after any run: the lamp never above 8.3 A, ramped down to 0 with
    // the voltage off, the port closed, the controls back, no box left unanswered.
    void expectSafeEnd() const;
    // Checks that the run file holds its header once and then one whole record for each of
    // `records` passes.
    void expectRecords(int records) const;

    BenchLine& bench;
    BenchModel& model = rig.model();
    FaultyLine line{bench};

private:
    void samplePass();

    QStringList statusByPass_;
    int sampledReadings_ = -1;
};

// The records of a file's lines, in the record style.
QList<Record> recordsOf(const QStringList& lines);

// The program's death, at whatever point a test throws it.
struct Killed {};
// Runs until `killAt` and kills the program there, in a pass: what the dead program leaves is
// its journal, the news its guard heard, and the supply as it was. Its port closes with it.
void runAndKill(BenchWindow& b, qint64 killAt);
// The records of the lamp test log, its header aside.
int lampLogRecords(const BenchWindow& b);
// Data/Events.log as it stands.
QString eventLog(const BenchWindow& b);

// What follows the voltage off of a ramp-down in a run: the one averaged reading of channel 2
// that confirms the supply off.
const QList<QByteArray>& offCheckCommands();
// The commands the bench took after the last "PV 0"; nothing when none came.
std::optional<QList<QByteArray>> afterVoltageOff(const BenchModel& model);
