#pragma once

#include "common/Result.h"
#include "instruments/AdapterIdentity.h"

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
    // A failure says in readable text the port, the device and the reason. What waited on
    // the line before it opened (a dead program's unanswered replies) is dropped.
    virtual Result<void> open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Fails on a closed port or a line that has gone away.
    virtual bool write(const QByteArray& bytes) = 0;
    // Fails on a closed port or a line that has gone away.
    virtual bool read(QByteArray* text) = 0;

    // The device the port number stands for now, or the one the line is open on: the path a
    // run keeps. Empty for a line without devices.
    virtual QString device() const { return {}; }
    // The USB adapter behind the open port, where it is one.
    virtual AdapterIdentity adapterIdentity() const { return {}; }
    // While a run keeps `path` (see device()), every open goes through that path and no other:
    // a link that has gone, or points nowhere, is a port that cannot be opened, never a reason
    // to open another device of the same number. An empty path lets the number decide again.
    void keepDevice(const QString& path) { kept_ = path; }
    const QString& keptDevice() const { return kept_; }

private:
    int number_ = 1;
    QString kept_;
};
