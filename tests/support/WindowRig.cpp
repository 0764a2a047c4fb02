#include "support/WindowRig.h"

#include <QPushButton>

WindowRig::Files WindowRig::oneSystem(const QByteArray& current,
                                      const QByteArray& calShuntVoltage) {
    return {"\"Current\"," + current + "\r\n\"A\",\"" + resistanceFor(current, calShuntVoltage) +
                "\"\r\n",
            settings(calShuntVoltage)};
}

QByteArray WindowRig::resistanceFor(const QByteArray& current, const QByteArray& calShuntVoltage) {
    // Eight digits give the voltage back to the six decimals the register's rule rounds to.
    const double ohms = calShuntVoltage.toDouble() / current.toDouble();
    return QByteArray::number(ohms, 'g', 8);
}

QByteArray WindowRig::settings(const QByteArray& calShuntVoltage, int port) {
    return "\"Comm\",\"" + QByteArray::number(port) + "\"\r\n\"CalShuntVoltage\"," +
           calShuntVoltage + "\r\n";
}

WindowRig::WindowRig(const ReleaseDescription& release, const Files& files, const QDateTime& start)
    : release(release), platform(start) {
    if (!files.shuntRegister.isNull())
        folder.write(QStringLiteral("Resistor.txt"), files.shuntRegister);
    if (!files.settings.isNull())
        folder.write(QStringLiteral("LampCal.ini"), files.settings);
    platform.everyProcessEvents([this] { duringEvents(); });
}

ScriptedLine& WindowRig::scripted() {
    if (!line_)
        line_ = std::make_unique<ScriptedLine>(&platform);
    return *line_;
}

BenchLine& WindowRig::bench(const BenchConfig& config) {
    if (!bench_) {
        model_ = std::make_unique<BenchModel>(config);
        bench_ = std::make_unique<BenchLine>(*model_);
        bench_->follow(platform);
    }
    return *bench_;
}

SignalWatch& WindowRig::watchSignals() {
    if (!signals_) {
        signals_ = std::make_unique<SignalWatch>();
        platform.whileBoxOpen([this] {
            if (w)
                w->handleSignals();
        });
    }
    return *signals_;
}

frmMain& WindowRig::open(SerialLine& line) {
    return open(line, guard);
}

frmMain& WindowRig::open(SerialLine& line, RunGuard& runGuard) {
    w = std::make_unique<frmMain>(module, platform, line, release, folder.path(), runGuard,
                                  signals_.get());
    w->Form_Activate();
    return *w;
}

void WindowRig::stopWhen(std::function<bool()> when) {
    stopWhen_ = std::move(when);
    stopped_ = false;
}

void WindowRig::stopAt(qint64 ms) {
    stopWhen([this, ms] { return platform.elapsedMs() >= ms; });
}

void WindowRig::answerNames(const QString& lamp, const QString& number, const QString& file) {
    platform.setInputResponder(
        [lamp, number, file](const QString& prompt, const QString&) -> std::optional<QString> {
            if (prompt == QStringLiteral("Please Enter Lamp Name"))
                return lamp;
            if (prompt == QStringLiteral("Please Enter The Instrumnet's Number i.e. 071 "))
                return number;
            if (prompt == QStringLiteral("Please Enter A Name For The Output File"))
                return file;
            return std::nullopt;
        });
}

void WindowRig::duringEvents() {
    if (signals_ && w)
        w->handleSignals();
    for (const auto& hook : hooks_)
        hook();
    if (stopped_ || !stopWhen_ || !w || !w->cmdQuit()->isEnabled() || !stopWhen_())
        return;
    stopped_ = true;
    platform.expectMessage(QStringLiteral("Are you sure you want to quit ?"),
                           Platform::Button::Yes);
    w->cmdQuit_Click();
}
