#pragma once

#include "bench/BenchLine.h"
#include "instruments/SerialLine.h"

#include <QString>

// The port's link as a lab may find it: it leads to the run's own bench, for a while to
// nothing (the adapter absent), and for a while to another stand's bench (another adapter
// plugged in where the run's was, its DVM of the same model). A port opened before the link
// changed stays dead until it is opened again, as on a USB adapter that dropped out. Both
// benches follow the same virtual clock.
class StandLine : public SerialLine {
public:
    StandLine(BenchLine& own, BenchLine& other) : own_(own), other_(other) {}

    // From `fromMs` until `untilMs` (bench time; -1: for good) the link leads to the other
    // stand's bench.
    void leadElsewhere(qint64 fromMs, qint64 untilMs) { elsewhere_ = {fromMs, untilMs}; }
    // From `fromMs` until `untilMs` no device is behind the link.
    void absent(qint64 fromMs, qint64 untilMs) { absent_ = {fromMs, untilMs}; }
    // The link leads to the other stand's bench at `ms`.
    bool leadsElsewhere(qint64 ms) const { return elsewhere_.covers(ms); }
    // The open port leads to the run's own bench.
    bool onOwn() const { return open_ && current_ == &own_; }
    bool onOther() const { return open_ && current_ == &other_; }

    Result<void> open() override {
        if (open_)
            return {};
        if (absent_.covers(now()))
            return Failure(
                QStringLiteral("Comm %1 (bench): no such serial port").arg(portNumber()));
        BenchLine& target = elsewhere_.covers(now()) ? other_ : own_;
        if (const Result<void> opened = target.open(); !opened)
            return opened;
        current_ = &target;
        changesAtOpen_ = changesBegun();
        open_ = true;
        return {};
    }
    void close() override {
        if (current_)
            current_->close();
        current_ = nullptr;
        open_ = false;
    }
    bool isOpen() const override { return open_; }
    bool write(const QByteArray& bytes) override { return working() && current_->write(bytes); }
    bool read(QByteArray* text) override {
        text->clear();
        return working() && current_->read(text);
    }

private:
    struct Span {
        qint64 fromMs = -1;
        qint64 untilMs = -1;
        bool covers(qint64 ms) const {
            return fromMs >= 0 && ms >= fromMs && (untilMs < 0 || ms < untilMs);
        }
        int begun(qint64 ms) const {
            return (fromMs >= 0 && ms >= fromMs) + (fromMs >= 0 && untilMs >= 0 && ms >= untilMs);
        }
    };
    qint64 now() const { return own_.model().nowMs(); }
    int changesBegun() const { return elsewhere_.begun(now()) + absent_.begun(now()); }
    bool working() const { return open_ && changesBegun() == changesAtOpen_; }

    BenchLine& own_;
    BenchLine& other_;
    BenchLine* current_ = nullptr;
    bool open_ = false;
    int changesAtOpen_ = 0;
    Span elsewhere_;
    Span absent_;
};
