#pragma once

#include "instruments/SerialLine.h"

#include <QSerialPort>

// The serial line on a real port, 9600 baud, 8 data bits, no parity, 2 stop bits.
// No event loop runs while the program waits, so writes are pushed out and reads
// pulled in here.
class QtSerialLine : public SerialLine {
public:
    explicit QtSerialLine(QString programFolder);
    ~QtSerialLine() override;

    Result<void> open() override;
    void close() override;
    bool isOpen() const override { return port_.isOpen(); }
    bool write(const QByteArray& bytes) override;
    bool read(QByteArray* text) override;
    QString device() const override;
    AdapterIdentity adapterIdentity() const override;

    // How long a write may wait for its bytes to leave.
    static constexpr int WriteTimeoutMs = 1000;

private:
    QString programFolder_;
    QSerialPort port_;
    QString openedDevice_; // the path the open port was opened through
};
