#pragma once

#include "bench/BenchModel.h"
#include "instruments/SerialLine.h"

#include <QString>

class VirtualPlatform;

// The simulated bench as the program's serial line, for tests: what the program writes
// goes straight into the model, and reads take what the model has answered by now. It
// moves with the test platform's virtual clock once it follows it.
class BenchLine : public SerialLine {
public:
    explicit BenchLine(BenchModel& model);

    BenchModel& model() { return model_; }
    const BenchModel& model() const { return model_; }

    // Moves the model with every sleep of `platform` from now on. The line must outlive
    // the platform's clock moves, since the platform offers no way to detach.
    void follow(VirtualPlatform& platform);
    // Makes open() fail with exactly this text, as a port that cannot be opened; an empty
    // text lets it open again.
    void setOpenError(QString text) { openError_ = std::move(text); }

    Result<void> open() override;
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool write(const QByteArray& bytes) override;
    bool read(QByteArray* text) override;

private:
    // Open, and the device it was opened on is still there.
    bool working() const;

    BenchModel& model_;
    QString openError_;
    bool open_ = false;
    int vanishingsAtOpen_ = 0;
};
