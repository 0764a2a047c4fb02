#pragma once

#include "instruments/SerialLine.h"

// Passes everything through to another line and counts what the program sends: the
// channel-2 readings that a pass ends (one a monitoring pass, and the baseline's) and the
// highest current set.
class CountingLine : public SerialLine {
public:
    explicit CountingLine(SerialLine& inner) : inner_(inner) {}

    long long channel2Selections() const { return channel2_; }
    double maxCurrent() const { return maxCurrent_; }

    bool setPortNumber(int number) override { return inner_.setPortNumber(number); }
    int portNumber() const override { return inner_.portNumber(); }
    Result<void> open() override { return inner_.open(); }
    void close() override { inner_.close(); }
    bool isOpen() const override { return inner_.isOpen(); }
    bool write(const QByteArray& bytes) override;
    bool read(QByteArray* text) override { return inner_.read(text); }

private:
    SerialLine& inner_;
    long long channel2_ = 0;
    bool channel2Open_ = false; // channel 2 selected, and no "*CLS" since
    double maxCurrent_ = 0;
};
