#pragma once

#include <QByteArray>
#include <QString>

// The one serial port of the program. Writes return at once; a read returns all text
// received and not yet read, possibly none.
class SerialLine {
public:
    static constexpr int MinPort = 1;
    static constexpr int MaxPort = 255;

    virtual ~SerialLine();

    // Refused (false) while the port is open or for a number outside 1..255. A line that
    // stands for another one passes these on; every other line keeps its number here.
    virtual bool setPortNumber(int number);
    virtual int portNumber() const { return number_; }
    // On failure `error` holds a readable text naming the port, the device and the reason.
    virtual bool open(QString* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Fails on a closed port or a line that has gone away.
    virtual bool write(const QByteArray& bytes) = 0;
    // Fails on a closed port or a line that has gone away.
    virtual bool read(QByteArray* text) = 0;

private:
    int number_ = 1;
};
