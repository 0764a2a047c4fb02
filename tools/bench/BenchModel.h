#pragma once

#include "bench/BenchConfig.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <deque>
#include <random>

// The simulated instruments on the one line: a two-channel DVM, the lamp supply, the lamp
// and the shunt. Time is whatever the owner says it is (advanceTo): virtual time in
// tests, the wall clock behind the pseudo-terminal. Bytes the program writes go in through
// receive(); replies come out through takeOutput() once their time has come.
class BenchModel {
public:
    struct LoggedCommand {
        qint64 ms;       // bench time when its CR arrived
        QByteArray text; // as received, without its terminator
        bool crlf;       // ended by CR LF rather than CR alone
    };

    explicit BenchModel(BenchConfig config);

    const BenchConfig& config() const { return config_; }
    qint64 nowMs() const { return nowMs_; }
    // Moves the bench on to `ms`; earlier times are ignored.
    void advanceTo(qint64 ms);
    // Bytes written by the program. A command ends at CR; an LF right after the CR belongs
    // to the same command, even when it arrives in a later call.
    void receive(const QByteArray& bytes);
    // Whether the last command ended with a CR whose possible LF has not arrived yet.
    bool awaitingLf() const { return awaitingLf_; }
    // Takes the last command's ending as CR alone; a later LF then starts the next command.
    void settleTerminator() { awaitingLf_ = false; }
    // Reply bytes that have become readable by now, removed from the bench.
    QByteArray takeOutput();
    // When the next reply becomes readable; -1 when none is under way.
    qint64 nextReplyDueMs() const;
    // Whether the line has died (the dead-after fault).
    bool lineDead() const { return config_.deadAfterMs >= 0 && nowMs_ >= config_.deadAfterMs; }
    // Whether the device behind the line is gone for now (the vanish fault).
    bool deviceGone() const;
    // How many times the device has vanished by now. A port opened before the latest time
    // belongs to a device that has gone, even once a new one has come back.
    int vanishingsBegun() const;
    // When the line next dies, vanishes or comes back, after now; -1 never.
    qint64 nextLineChangeMs() const;

    // --- supply, lamp and shunt ---
    double setCurrent() const { return currentSet_; }
    double maxSetCurrent() const { return maxCurrentSet_; }
    double voltageSetting() const { return voltageSet_; }
    bool outputOn() const { return outputOn_; }
    // What the lamp really gets: the set point with gain error and drift, within the
    // voltage setting.
    double deliveredCurrent() const;
    // Someone switches the supply's output off at its front panel now, for good, as the
    // supply-off fault does at its time (an operator who switches the supply off by hand).
    void switchOffAtPanel();
    double lampVoltage() const;
    double shuntVoltage() const;
    double lampResistance() const;
    // The hours the lamp has burned (at 1 A or more), those before the bench started included.
    double burnedHours() const;

    // --- DVM ---
    bool remote() const { return remote_; }
    int selectedChannel() const { return channel_; }
    double resolution() const { return resolution_; }
    int readingCount() const { return readings_; }
    int idnCount() const { return idnTries_; }

    // --- commands received ---
    // The most recent commands, at most config().logLimit of them, oldest first.
    const std::deque<LoggedCommand>& log() const { return log_; }
    std::uint64_t commandCount() const { return commandCount_; }

    // The DVM's reply to "*IDN?": maker, model, serial number (BenchConfig::dvmSerial), firmware.
    QByteArray identification() const;

private:
    struct Pending {
        qint64 dueMs;
        QByteArray bytes;
    };

    void endCommand();
    void execute(const QByteArray& command);
    bool dvmCommand(const QByteArray& command);
    void supplyCommand(const QByteArray& command);
    // Whether the ignore-ramp-down fault swallows a setting (-1: not set by the command).
    bool ignoredAsRampDown(double newCurrent, double newVoltage) const;
    void read();
    void queueReply(QByteArray bytes, int delayMs);
    void releaseDue();
    void resetDvm();
    void resetSupply();
    double gainFactor() const;
    double hotResistance(double amps) const;
    double gaussian();

    BenchConfig config_;
    qint64 nowMs_ = 0;

    QByteArray partial_;
    bool awaitingLf_ = false;
    std::deque<LoggedCommand> log_;
    std::uint64_t commandCount_ = 0;

    std::deque<Pending> pending_;
    qint64 lastDueMs_ = 0;
    QByteArray ready_;

    int channel_ = 1;
    double range_ = 120;
    double resolution_ = 1e-4;
    bool remote_ = false;
    int idnTries_ = 0;
    int readings_ = 0;

    bool addressed_ = false;
    bool outputOn_ = false;
    double voltageSet_ = 0;
    double currentSet_ = 0;
    double maxCurrentSet_ = 0;

    double warmth_ = 0;   // 0 cold, 1 fully warmed up
    qint64 burnedMs_ = 0; // since the bench started

    std::mt19937_64 random_;
    double spareGaussian_ = 0;
    bool hasSpare_ = false;
};
