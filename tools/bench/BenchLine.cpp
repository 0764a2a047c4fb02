#include "bench/BenchLine.h"

#include "virtual/VirtualPlatform.h"

BenchLine::BenchLine(BenchModel& model) : model_(model) {}

void BenchLine::follow(VirtualPlatform& platform) {
    model_.advanceTo(platform.elapsedMs());
    platform.attach([this](qint64 elapsedMs) { model_.advanceTo(elapsedMs); });
}

Result<void> BenchLine::open() {
    if (open_)
        return {};
    QString why = openError_;
    // A dead line is a pulled cable, a vanished one an adapter that dropped out: either way
    // the adapter, and with it the port, has gone.
    if (why.isEmpty() && (model_.lineDead() || model_.deviceGone()))
        why = QStringLiteral("Comm %1 (bench): no such serial port").arg(portNumber());
    if (!why.isEmpty())
        return Failure(why);
    // What arrived while the port was closed never reached a buffer.
    model_.takeOutput();
    open_ = true;
    vanishingsAtOpen_ = model_.vanishingsBegun();
    return {};
}

bool BenchLine::working() const {
    // An adapter that came back is a new device: the port opened on the old one stays dead
    // until it is opened again.
    return open_ && !model_.lineDead() && model_.vanishingsBegun() == vanishingsAtOpen_;
}

bool BenchLine::write(const QByteArray& bytes) {
    if (!working())
        return false;
    model_.receive(bytes);
    return true;
}

bool BenchLine::read(QByteArray* text) {
    text->clear();
    if (!working())
        return false;
    *text = model_.takeOutput();
    return true;
}
