/*
 * Opens the real main window on the rig and presses its buttons from inside event processing.
 * open() builds the window and activates it; from then on duringEvents() first hands over signals,
 * then runs the test's hooks, then tries the stop condition. watchSignals() has to come before
 * open(), which passes the watch to the window.
 */
#include "support/WindowRig.h"

#include <QPushButton>

WindowRig::WindowRig(const ReleaseDescription& release, const Files& files, const QDateTime& start)
    : TestRig(files, start), release(release) {}

SignalWatch& WindowRig::watchSignals() {
    if (!signals_) {
        signals_ = std::make_unique<SignalWatch>();
        // Registered once, perhaps before there is a window, hence the check of w.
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
    // Lets a rig that has already stopped once stop again on the new condition.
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
    TestRig::duringEvents();
    // The condition is asked last, so it runs only while a window is open and its button enabled.
    if (stopped_ || !stopWhen_ || !w || !w->cmdQuit()->isEnabled() || !stopWhen_())
        return;
    // Set before the click, so that event processing inside it cannot click a second time.
    stopped_ = true;
    platform.expectMessage(QStringLiteral("Are you sure you want to quit ?"),
                           Platform::Button::Yes);
    w->cmdQuit_Click();
}
