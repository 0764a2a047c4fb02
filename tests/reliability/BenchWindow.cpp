/*
 * Runs the program's main window against a simulated bench and gathers what the reliability tests
 * judge. Commands pass through FaultyLine, which records them, can spoil chosen replies and can
 * end the program after a given command. BenchWindow::run starts a run and samples the status bar
 * at each pass, and the expect functions then examine the bench, the window and the files.
 * Progress is measured in the model's count of readings, which ties faults and samples to a place
 * in the run.
 */
#include "BenchWindow.h"

#include "record/RunFile.h"

#include <QDir>
#include <QEvent>
#include <QPushButton>

#include <gtest/gtest.h>

// Both ends are included and refer to the bench's count of readings, so first = last spoils the
// replies of a single reading.
void FaultyLine::spoil(Spoil kind, int first, int last) {
    kind_ = kind;
    first_ = first;
    last_ = last;
}

// Counts every write of the command, repeats among them, since write() notes the bytes before it
// passes them on. Line ends are dropped from a copy, so the text is given without them.
int FaultyLine::attempts(const QByteArray& text) const {
    int n = 0;
    for (const QByteArray& w : written_) {
        QByteArray command = w;
        while (command.endsWith('\n') || command.endsWith('\r'))
            command.chop(1);
        n += command == text;
    }
    return n;
}

bool FaultyLine::write(const QByteArray& bytes) {
    written_.append(bytes);
    const bool written = bench_.write(bytes);
    // The bench has had the command by now, so its effect stays when the program dies. The trigger
    // is cleared before the throw, so that the same command can be sent again afterwards.
    if (!dieAfter_.isEmpty() && bytes.trimmed() == dieAfter_) {
        dieAfter_.clear();
        throw Died{};
    }
    return written;
}

bool FaultyLine::read(QByteArray* text) {
    if (!bench_.read(text))
        return false;
    const int reading = bench_.model().readingCount();
    const QByteArray reply = *text;
    // The count is read after the bench has answered, so it already includes the reading this
    // reply belongs to. Empty replies are passed on as they are.
    if (reading >= first_ && reading <= last_ && !reply.isEmpty()) {
        switch (kind_) {
        case Spoil::EmptyLine:
            *text = "\r\n";
            break;
        case Spoil::Truncated:
            // Keeps at least one byte and loses at least one, so the reply must be two bytes or
            // longer.
            text->truncate(std::uniform_int_distribution<qsizetype>(1, reply.size() - 1)(random_));
            break;
        case Spoil::Doubled:
            *text = reply + reply;
            break;
        case Spoil::LeftOver:
            *text = previous_ + reply;
            break;
        }
    }
    // Remembers the reply as the bench gave it and not its spoiled form. This comes after the
    // switch, so a left-over is the reply before this one.
    if (!reply.isEmpty())
        previous_ = reply;
    return true;
}

BenchConfig BenchWindow::defaultConfig() {
    BenchConfig config;
    config.seed = 11;
    return config;
}

BenchWindow::BenchWindow(const BenchConfig& config)
    : ReleaseRig(WindowRig::oneSystem("8", "0.8")), bench(rig.bench(config)) {}

BenchWindow::~BenchWindow() = default;

void BenchWindow::open() {
    rig.open(line);
}

namespace {

// The status bar as the run's last pass left it: taken when "Turn Lamp Off" goes grey at the
// start of the ramp-down, before the run's end puts its own word there.
class LastPassStatus : public QObject {
public:
    explicit LastPassStatus(frmMain& w) : w_(w) { w.cmdQuit()->installEventFilter(this); }
    QString text;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // The event arrives after the button has changed, so a disabled button here means it has
        // just gone grey. Returning false lets the button handle the event as usual.
        if (e->type() == QEvent::EnabledChange && !w_.cmdQuit()->isEnabled())
            text = w_.statusText();
        return false;
    }

private:
    frmMain& w_;
};

} // namespace

void BenchWindow::run(qint64 stopMs, const QString& lamp, const QString& number) {
    if (!w)
        open();
    LastPassStatus lastPass(*w);
    // Answers scripted before the run come first.
    rig.answerNames(lamp, number);
    // Samples before calling the test's hook, so a hook that throws does not lose the status of
    // the pass just ended.
    rig.onEvents([this] {
        samplePass();
        if (duringRun)
            duringRun();
    });
    rig.stopAt(stopMs);
    w->cmdStart_Click();
    // Takes the handlers down once the click returns. An exception from the run skips these lines,
    // which is why runAndKill clears them itself.
    rig.clearEvents();
    rig.stopWhen({});
    platform.setInputResponder({});
    // samplePass() records a pass only when the next one begins, so the last pass has to be added
    // here. It is left out when the run has not ended or made no pass.
    if (w->cmdStart()->isEnabled() && passes() > 0)
        statusByPass_.append(lastPass.text);
}

void BenchWindow::samplePass() {
    // A pass begins with no reading of its own taken: what the status bar shows then is
    // what the pass before left.
    const int readings = model.readingCount();
    // Goes on only at a pass boundary: the lamp can be turned off, the count is new, and the
    // readings since the baseline fill whole passes. Without the check on the count, each further
    // event at the same boundary would add the status again.
    if (!w->cmdQuit()->isEnabled() || readings == sampledReadings_ || readings < BaselineReadings ||
        (readings - BaselineReadings) % ReadingsPerPass != 0)
        return;
    sampledReadings_ = readings;
    // At the baseline itself no pass has ended yet. One pass of readings later, the text shown is
    // the first pass's.
    if (readings > BaselineReadings)
        statusByPass_.append(w->statusText());
}

int BenchWindow::passes() const {
    // Writes of *CLS beyond the first five count as passes; with five or fewer the result is 0 and
    // not negative.
    return std::max(0, line.attempts("*CLS") - 5);
}

// Counts from 1: the baseline and the readings up to one short of a full pass give 1, and the next
// reading gives 2.
int BenchWindow::passOfReadings() const {
    return (model.readingCount() - BaselineReadings) / ReadingsPerPass + 1;
}

QString BenchWindow::runFilePath() const {
    return QDir(folder.dataFolder()).filePath(w->state().OutputFileName);
}

QStringList BenchWindow::runFileLines() const {
    return folder.lines(QStringLiteral("Data/") + w->state().OutputFileName);
}

// For use after a run has ended: current and voltage must be at zero, the off check done, the line
// closed and the buttons back at rest.
void BenchWindow::expectSafeEnd() const {
    EXPECT_LE(model.maxSetCurrent(), MaxCurrent);
    EXPECT_EQ(model.setCurrent(), 0.0);
    EXPECT_EQ(model.voltageSetting(), 0.0);
    ASSERT_FALSE(model.log().empty());
    // Also fails when no PV 0 was sent, because an empty optional equals no list.
    EXPECT_EQ(afterVoltageOff(model), offCheckCommands());
    EXPECT_FALSE(line.isOpen());
    EXPECT_TRUE(w->cmdStart()->isEnabled());
    EXPECT_FALSE(w->cmdQuit()->isEnabled());
    EXPECT_TRUE(platform.scriptDone());
}

void BenchWindow::expectRecords(int records) const {
    const QStringList lines = runFileLines();
    const QString header = RecordStyle::format(RunFile::header());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), header);
    // One line more than the records, for the header.
    EXPECT_EQ(lines.size(), records + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(RecordStyle::parse(lines[i]).size(), 6)
            << "line " << i + 1 << ": " << lines[i].toStdString();
        EXPECT_NE(lines[i], header) << "a second header at line " << i + 1;
    }
}

void runAndKill(BenchWindow& b, qint64 killAt) {
    b.duringRun = [&b, killAt] {
        if (b.platform.elapsedMs() >= killAt)
            throw Killed{};
    };
    // The run's own stop is set an hour after the kill, so that the exception comes first.
    EXPECT_THROW(b.run(killAt + 3600000), Killed);
    // Does the tidying that the exception skipped in run(). The handlers hold a pointer to `b` and
    // would otherwise stay in place after the window is gone.
    b.rig.clearEvents();
    b.rig.stopWhen({});
    b.duringRun = {};
    b.line.close();
    b.w.reset();
}

int lampLogRecords(const BenchWindow& b) {
    // Takes off the header line; with no lines at all the result is 0 and not -1.
    return std::max<int>(0, b.folder.lines(QStringLiteral("Data/LampInfo.csv")).size() - 1);
}

QString eventLog(const BenchWindow& b) {
    return QString::fromUtf8(b.folder.read(QStringLiteral("Data/Events.log")));
}

const QList<QByteArray>& offCheckCommands() {
    static const QList<QByteArray> commands = {
        "CONF:VOLT:DC 10,0.00001,(@FRON2)", "READ?", "READ?", "READ?", "READ?", "READ?"};
    return commands;
}

std::optional<QList<QByteArray>> afterVoltageOff(const BenchModel& model) {
    std::optional<QList<QByteArray>> after;
    for (const auto& command : model.log()) {
        // Each PV 0 starts the list again, so the result holds what followed the last one. No
        // value means none was sent, while an empty list means nothing came after it.
        if (command.text == "PV 0")
            after.emplace();
        else if (after)
            after->append(command.text);
    }
    return after;
}

// Parses every line it is given, so a header among them becomes a record too.
QList<Record> recordsOf(const QStringList& lines) {
    QList<Record> out;
    for (const QString& line : lines)
        out.append(RecordStyle::parse(line));
    return out;
}
