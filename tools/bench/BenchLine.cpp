#include "bench/BenchLine.h"

#include "virtual/VirtualPlatform.h"

BenchLine::BenchLine(BenchModel& model) : model_(model) {}

void BenchLine::follow(VirtualPlatform& platform) {
    model_.advanceTo(platform.elapsedMs());
    platform.attach([this](qint64 elapsedMs) { model_.advanceTo(elapsedMs); });
}

bool BenchLine::open(QString* error) {
    if (open_)
        return true;
    QString why = openError_;
    // A dead line is a pulled cable: the adapter, and with it the port, has gone.
    if (why.isEmpty() && model_.lineDead())
        why = QStringLiteral("Comm %1 (bench): no such serial port").arg(portNumber());
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    // What arrived while the port was closed never reached a buffer.
    model_.takeOutput();
    open_ = true;
    return true;
}

bool BenchLine::write(const QByteArray& bytes) {
    if (!open_ || model_.lineDead())
        return false;
    model_.receive(bytes);
    return true;
}

bool BenchLine::read(QByteArray* text) {
    text->clear();
    if (!open_ || model_.lineDead())
        return false;
    *text = model_.takeOutput();
    return true;
}
