/*
 * Sets up what the program's parts run on in a test: the folder's files are written first, then
 * one callback on the virtual platform leads every event processing into duringEvents(). The lines
 * are made on first use, and defaultLine() goes by whether scripted() has been called before it,
 * otherwise making the bench.
 */
#include "support/TestRig.h"

TestRig::Files TestRig::oneSystem(const QByteArray& current, const QByteArray& calShuntVoltage) {
    return {"\"Current\"," + current + "\r\n\"A\",\"" + resistanceFor(current, calShuntVoltage) +
                "\"\r\n",
            settings(calShuntVoltage)};
}

QByteArray TestRig::resistanceFor(const QByteArray& current, const QByteArray& calShuntVoltage) {
    // Eight digits give the voltage back to the six decimals the register's rule rounds to.
    const double ohms = calShuntVoltage.toDouble() / current.toDouble();
    // 0.8 V at 7.9 A gives 0.10126582, and that times 7.9 is 0.79999998, which rounds back to
    // 0.800000.
    return QByteArray::number(ohms, 'g', 8);
}

QByteArray TestRig::settings(const QByteArray& calShuntVoltage, int port) {
    return "\"Comm\",\"" + QByteArray::number(port) + "\"\r\n\"CalShuntVoltage\"," +
           calShuntVoltage + "\r\n";
}

TestRig::TestRig(const Files& files, const QDateTime& start) : platform(start) {
    if (!files.shuntRegister.isNull())
        folder.write(QStringLiteral("Resistor.txt"), files.shuntRegister);
    if (!files.settings.isNull())
        folder.write(QStringLiteral("LampCal.ini"), files.settings);
    platform.everyProcessEvents([this] { duringEvents(); });
}

TestRig::~TestRig() = default;

ScriptedLine& TestRig::scripted() {
    if (!line_)
        line_ = std::make_unique<ScriptedLine>(&platform);
    return *line_;
}

BenchLine& TestRig::bench(const BenchConfig& config) {
    // Only the first call's config counts; later calls return the same bench.
    if (!bench_) {
        // The line keeps a reference to the model, so the model is made first.
        model_ = std::make_unique<BenchModel>(config);
        bench_ = std::make_unique<BenchLine>(*model_);
        bench_->follow(platform);
    }
    return *bench_;
}

SerialLine& TestRig::defaultLine() {
    return line_ ? static_cast<SerialLine&>(*line_) : bench();
}

void TestRig::duringEvents() {
    for (const auto& hook : hooks_)
        hook();
}
