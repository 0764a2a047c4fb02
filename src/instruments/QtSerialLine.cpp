#include "instruments/QtSerialLine.h"

#include "instruments/PortDevice.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace {

// QSerialPort reports a port held by another program and a device this user may not open
// alike. Only the second is the operator's to fix, by joining the group that owns the
// serial devices (dialout on Debian).
bool refusedToThisUser(const QString& device) {
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

} // namespace

QtSerialLine::QtSerialLine(QString programFolder) : programFolder_(std::move(programFolder)) {}

QtSerialLine::~QtSerialLine() {
    close();
}

Result<void> QtSerialLine::open() {
    if (port_.isOpen())
        return {};
    const QString device =
        keptDevice().isEmpty() ? PortDevice::deviceFor(programFolder_, portNumber()) : keptDevice();
    // A link is followed here so that QSerialPort sees the device itself.
    const QFileInfo info(device);
    const QString target = info.isSymLink() ? info.symLinkTarget() : device;
    port_.setPortName(target);
    port_.setBaudRate(QSerialPort::Baud9600);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::TwoStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (port_.open(QIODevice::ReadWrite)) {
        openedDevice_ = device;
        // Replies that waited in the device's buffer answer somebody else's questions.
        port_.clear(QSerialPort::Input);
        while (port_.waitForReadyRead(0)) {
        }
        (void)port_.readAll();
        port_.clearError();
        return {};
    }
    QString reason;
    if (!QFileInfo::exists(target))
        reason = QStringLiteral("no such serial port");
    else if (port_.error() == QSerialPort::PermissionError && refusedToThisUser(target))
        reason = QStringLiteral("permission denied — the user must be in the dialout group");
    else if (port_.error() == QSerialPort::PermissionError)
        reason = QStringLiteral("access denied, or the port is in use by another program");
    else
        reason = port_.errorString();
    port_.clearError();
    return Failure(QStringLiteral("Comm %1 (%2): %3").arg(portNumber()).arg(device, reason));
}

void QtSerialLine::close() {
    if (port_.isOpen())
        port_.close();
    port_.clearError();
}

bool QtSerialLine::write(const QByteArray& bytes) {
    if (!port_.isOpen())
        return false;
    if (port_.write(bytes) != bytes.size()) {
        port_.clearError();
        return false;
    }
    while (port_.bytesToWrite() > 0) {
        if (!port_.waitForBytesWritten(WriteTimeoutMs)) {
            // Bytes still waiting when the time is up did not reach the instruments: the write
            // failed. They are dropped, so that a command reported as failed never arrives
            // later, behind the ones sent after it.
            port_.clearError();
            port_.clear(QSerialPort::Output);
            port_.clearError();
            return false;
        }
    }
    return true;
}

QString QtSerialLine::device() const {
    if (port_.isOpen())
        return openedDevice_;
    return keptDevice().isEmpty() ? PortDevice::deviceFor(programFolder_, portNumber())
                                  : keptDevice();
}

AdapterIdentity QtSerialLine::adapterIdentity() const {
    return port_.isOpen() ? AdapterIdentity::of(openedDevice_) : AdapterIdentity();
}

bool QtSerialLine::read(QByteArray* text) {
    text->clear();
    if (!port_.isOpen())
        return false;
    while (port_.waitForReadyRead(0)) {
    }
    const QSerialPort::SerialPortError err = port_.error();
    port_.clearError();
    *text = port_.readAll();
    // A hung-up device (a pulled adapter) reads as end of file, which Qt reports as a read error.
    if (err == QSerialPort::ResourceError || err == QSerialPort::ReadError)
        return false;
    return true;
}
