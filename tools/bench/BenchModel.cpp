#include "bench/BenchModel.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// A serial receiver holds a few kilobytes; what comes in beyond that while nobody reads
// is lost, as on a real port that overruns.
constexpr qsizetype ReceiveBufferBytes = 4096;
// A command longer than any the instruments know is cut; the rest is noise to them.
constexpr qsizetype LongestCommand = 256;

// The lamp: a hot resistance that rises steeply with the current (96 V at 7.9 A, 118 V
// at 8.3 A once warm), never below the cold filament's, and a few percent lower until
// the lamp has warmed up over its first minutes of burning.
constexpr double ColdOhms = 1.5;
constexpr double NominalAmps = 7.9;
constexpr double WarmVoltsAtNominal = 96.0;
constexpr double ResistanceExponent = 3.18;
constexpr double ColdLampFactor = 0.96;
constexpr double WarmUpTauMs = 120000.0;
// Below this the lamp does not burn and cools down instead of warming up.
constexpr double BurningAmps = 1.0;

// What the DVM answers when the input exceeds its range.
constexpr double OverloadVolts = 9.9e37;

constexpr int SupplyAddress = 6;

QByteArray normalised(const QByteArray& command) {
    return command.trimmed().toUpper();
}

// The number after a command word ("PC 7.9" -> 7.9); false unless it is a plain
// non-negative number.
bool valueAfter(const QByteArray& command, qsizetype prefixLength, double* value) {
    bool ok = false;
    const double v = command.mid(prefixLength).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0)
        return false;
    *value = v;
    return true;
}

} // namespace

BenchModel::BenchModel(BenchConfig config) : config_(std::move(config)), random_(config_.seed) {
    if (config_.quiet) {
        config_.gainError = 0;
        config_.driftPpmPerMinute = 0;
        config_.lampNoiseVolts = 0;
        config_.shuntNoiseVolts = 0;
    }
    partial_.reserve(LongestCommand);
    resetDvm();
    resetSupply();
}

QByteArray BenchModel::identification() const {
    // The device that came back last may be another stand's.
    QString serial = config_.dvmSerial;
    for (const BenchConfig::Vanishing& v : config_.vanishings)
        if (v.untilMs <= nowMs_ && !v.serialAfter.isEmpty())
            serial = v.serialAfter;
    return "HEWLETT-PACKARD,SIM-DVM," + serial.toLatin1() + ",1.3-0.7-1.1";
}

void BenchModel::advanceTo(qint64 ms) {
    if (ms <= nowMs_)
        return;
    const double burning = deliveredCurrent() >= BurningAmps ? 1.0 : 0.0;
    const double step = 1.0 - std::exp(-static_cast<double>(ms - nowMs_) / WarmUpTauMs);
    warmth_ += (burning - warmth_) * step;
    if (burning > 0)
        burnedMs_ += ms - nowMs_;
    const int vanishedBefore = vanishingsBegun();
    nowMs_ = ms;
    if (vanishingsBegun() != vanishedBefore) {
        // Replies on their way, and those waiting to be read, went with the adapter.
        pending_.clear();
        ready_.clear();
        lastDueMs_ = 0;
    }
    releaseDue();
}

bool BenchModel::deviceGone() const {
    return std::any_of(
        config_.vanishings.begin(), config_.vanishings.end(),
        [&](const BenchConfig::Vanishing& v) { return v.fromMs <= nowMs_ && nowMs_ < v.untilMs; });
}

int BenchModel::vanishingsBegun() const {
    return static_cast<int>(
        std::count_if(config_.vanishings.begin(), config_.vanishings.end(),
                      [&](const BenchConfig::Vanishing& v) { return v.fromMs <= nowMs_; }));
}

qint64 BenchModel::nextLineChangeMs() const {
    qint64 next = -1;
    auto consider = [&](qint64 ms) {
        if (ms > nowMs_ && (next < 0 || ms < next))
            next = ms;
    };
    consider(config_.deadAfterMs);
    for (const BenchConfig::Vanishing& v : config_.vanishings) {
        consider(v.fromMs);
        consider(v.untilMs);
    }
    return next;
}

void BenchModel::receive(const QByteArray& bytes) {
    for (const char c : bytes) {
        if (awaitingLf_) {
            awaitingLf_ = false;
            if (c == '\n') {
                if (!log_.empty())
                    log_.back().crlf = true;
                continue;
            }
        }
        if (c == '\r') {
            endCommand();
            awaitingLf_ = true;
        } else if (partial_.size() < LongestCommand) {
            partial_.append(c);
        }
    }
}

void BenchModel::endCommand() {
    ++commandCount_;
    if (config_.logLimit > 0) {
        if (log_.size() >= config_.logLimit)
            log_.pop_front();
        log_.push_back({nowMs_, partial_, false});
    }
    execute(normalised(partial_));
    partial_.resize(0);
}

void BenchModel::execute(const QByteArray& command) {
    // Both instruments hear every command; each acts on its own and ignores the rest.
    if (!dvmCommand(command))
        supplyCommand(command);
}

bool BenchModel::dvmCommand(const QByteArray& command) {
    if (command == "SYST:REM") {
        remote_ = true;
    } else if (command == "*IDN?") {
        ++idnTries_;
        if (!config_.dvmSilent && idnTries_ >= config_.idnFromTry)
            queueReply(identification() + "\r\n", config_.replyDelayMs);
    } else if (command == "*RST") {
        resetDvm();
    } else if (command == "*CLS") {
        // Clears the status registers only; replies already under way still arrive.
    } else if (command.startsWith("CONF:VOLT:DC ")) {
        // CONF:VOLT:DC <range>,<resolution>,(@FRON<n>)
        const QList<QByteArray> args = command.mid(13).split(',');
        if (args.size() != 3)
            return true;
        bool rangeOk = false;
        bool resolutionOk = false;
        const double range = args[0].trimmed().toDouble(&rangeOk);
        const double resolution = args[1].trimmed().toDouble(&resolutionOk);
        const QByteArray input = args[2].trimmed();
        int channel = 0;
        if (input == "(@FRON1)")
            channel = 1;
        else if (input == "(@FRON2)")
            channel = 2;
        if (!rangeOk || !resolutionOk || channel == 0 || !(range > 0) || !(resolution > 0))
            return true;
        channel_ = channel;
        range_ = range;
        resolution_ = resolution;
    } else if (command == "READ?") {
        read();
    } else {
        return false;
    }
    return true;
}

void BenchModel::read() {
    const int number = ++readings_;
    if (config_.dvmSilent || config_.emptyReadings.count(number))
        return;
    const int delay =
        config_.lateReadings.count(number) ? config_.lateReplyDelayMs : config_.replyDelayMs;
    if (config_.garbageReadings.count(number)) {
        queueReply(QByteArrayLiteral("\x7f#?E:\r\n"), delay);
        return;
    }
    const bool lamp = channel_ == 1;
    double volts = (lamp ? lampVoltage() : shuntVoltage()) +
                   (lamp ? config_.lampNoiseVolts : config_.shuntNoiseVolts) * gaussian();
    if (std::fabs(volts) > range_ * 1.2)
        volts = OverloadVolts;
    else
        volts = std::round(volts / resolution_) * resolution_;
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%+.8E\r\n", volts);
    queueReply(QByteArray(text, n), delay);
}

bool BenchModel::ignoredAsRampDown(double newCurrent, double newVoltage) const {
    if (!config_.ignoreRampDown)
        return false;
    return (newCurrent >= 0 && newCurrent < currentSet_) || (newVoltage == 0 && currentSet_ > 0);
}

void BenchModel::supplyCommand(const QByteArray& command) {
    double value = 0;
    if (config_.supplyRelease() == BenchConfig::Release::Current) {
        if (command == "GRST") {
            resetSupply();
            return;
        }
        if (command.startsWith("ADR ")) {
            bool ok = false;
            addressed_ = command.mid(4).trimmed().toInt(&ok) == SupplyAddress && ok;
            return;
        }
        // On a shared line the supply listens only once it has been addressed.
        if (!addressed_)
            return;
        if (command == "OUT ON" || command == "OUT 1")
            outputOn_ = true;
        else if (command == "OUT OFF" || command == "OUT 0")
            outputOn_ = false;
        else if (command.startsWith("PV ") && valueAfter(command, 3, &value) &&
                 !ignoredAsRampDown(-1, value))
            voltageSet_ = value;
        else if (command.startsWith("PC ") && valueAfter(command, 3, &value) &&
                 !ignoredAsRampDown(value, -1))
            currentSet_ = value;
    } else {
        if (command == "CLR")
            resetSupply();
        else if (command.startsWith("VSET ") && valueAfter(command, 5, &value) &&
                 !ignoredAsRampDown(-1, value))
            voltageSet_ = value;
        else if (command.startsWith("ISET ") && valueAfter(command, 5, &value) &&
                 !ignoredAsRampDown(value, -1))
            currentSet_ = value;
        // "OVSET v" is taken and changes nothing: this supply's protection never trips.
    }
    maxCurrentSet_ = std::max(maxCurrentSet_, currentSet_);
}

void BenchModel::resetDvm() {
    channel_ = 1;
    range_ = 120;
    resolution_ = 1e-4;
}

void BenchModel::resetSupply() {
    // The earlier supply has no output switch: its output follows its settings.
    const bool classic = config_.supplyRelease() == BenchConfig::Release::Classic;
    outputOn_ = classic;
    addressed_ = false;
    voltageSet_ = 0;
    currentSet_ = 0;
}

void BenchModel::queueReply(QByteArray bytes, int delayMs) {
    // One instrument talks on the line at a time, so a reply never overtakes an earlier one.
    const qint64 due = std::max(nowMs_ + std::max(delayMs, 0), lastDueMs_);
    lastDueMs_ = due;
    pending_.push_back({due, std::move(bytes)});
    releaseDue();
}

void BenchModel::releaseDue() {
    while (!pending_.empty() && pending_.front().dueMs <= nowMs_) {
        const QByteArray& bytes = pending_.front().bytes;
        const qsizetype room = ReceiveBufferBytes - ready_.size();
        ready_.append(bytes.constData(), std::min(room, bytes.size()));
        pending_.pop_front();
    }
}

QByteArray BenchModel::takeOutput() {
    releaseDue();
    QByteArray out;
    out.swap(ready_);
    return out;
}

qint64 BenchModel::nextReplyDueMs() const {
    return pending_.empty() ? -1 : pending_.front().dueMs;
}

double BenchModel::gainFactor() const {
    const double minutes = static_cast<double>(nowMs_) / 60000.0;
    return (1.0 + config_.gainError) * (1.0 + config_.driftPpmPerMinute * 1e-6 * minutes);
}

double BenchModel::hotResistance(double amps) const {
    const double hot =
        WarmVoltsAtNominal / NominalAmps * std::pow(amps / NominalAmps, ResistanceExponent);
    // An ageing filament thins: its hot resistance grows with the hours it has burned.
    const double age = 1.0 + config_.ageingPctPerHour / 100.0 * burnedHours();
    return std::max(ColdOhms, hot) * (ColdLampFactor + (1.0 - ColdLampFactor) * warmth_) * age;
}

double BenchModel::burnedHours() const {
    return config_.burnedHours + static_cast<double>(burnedMs_) / 3.6e6;
}

double BenchModel::lampResistance() const {
    return hotResistance(deliveredCurrent());
}

void BenchModel::switchOffAtPanel() {
    if (config_.supplyOffAtMs < 0 || config_.supplyOffAtMs > nowMs_)
        config_.supplyOffAtMs = nowMs_;
}

double BenchModel::deliveredCurrent() const {
    const bool switchedOff = config_.supplyOffAtMs >= 0 && nowMs_ >= config_.supplyOffAtMs;
    if (!outputOn_ || switchedOff || voltageSet_ <= 0 || currentSet_ <= 0)
        return 0;
    const double wanted = currentSet_ * gainFactor();
    auto voltsAt = [&](double amps) { return amps * (hotResistance(amps) + config_.shuntOhms); };
    if (voltsAt(wanted) <= voltageSet_)
        return wanted;
    // The supply runs into its voltage setting: it gives the current at which the lamp and
    // the shunt take exactly that voltage.
    double low = 0;
    double high = wanted;
    for (int i = 0; i < 50; ++i) {
        const double mid = (low + high) / 2;
        (voltsAt(mid) <= voltageSet_ ? low : high) = mid;
    }
    return low;
}

double BenchModel::lampVoltage() const {
    const double amps = deliveredCurrent();
    return amps * hotResistance(amps);
}

double BenchModel::shuntVoltage() const {
    return deliveredCurrent() * config_.shuntOhms;
}

double BenchModel::gaussian() {
    // Box-Muller on the engine's bits, so a seed gives the same noise with any library.
    if (hasSpare_) {
        hasSpare_ = false;
        return spareGaussian_;
    }
    auto uniform = [&] { return (static_cast<double>(random_() >> 11) + 0.5) * 0x1.0p-53; };
    const double radius = std::sqrt(-2.0 * std::log(uniform()));
    const double angle = 2.0 * std::numbers::pi * uniform();
    spareGaussian_ = radius * std::sin(angle);
    hasSpare_ = true;
    return radius * std::cos(angle);
}
