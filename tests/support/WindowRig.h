#pragma once

#include "app/Module1.h"
#include "app/SignalWatch.h"
#include "app/frmMain.h"
#include "support/TestRig.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class ReleaseDescription;

// The real main window of either release, off-screen in virtual time, on the test rig: the
// one rig of the window tests. The window is built only when a test opens it.
class WindowRig : public TestRig {
public:
    explicit WindowRig(const ReleaseDescription& release, const Files& files = {},
                       const QDateTime& start = defaultStart());

    // Real handlers of SIGTERM, SIGINT and SIGHUP for the window to heed (call before
    // open()): a test raises a signal and the window reads it where the program would. The
    // window reads them inside every event processing and every box, as Qt's event loop
    // would run the watch's notifier there.
    SignalWatch& watchSignals();

    // Builds the window on `line` (one of the rig's, or one that stands for it) and runs
    // its first activation.
    frmMain& open(SerialLine& line);
    // ... watched by `guard` (a real one) instead of the recording guard.
    frmMain& open(SerialLine& line, RunGuard& guard);
    frmMain& open() { return open(defaultLine()); }

    // Confirms "Turn Lamp Off" at the first event processing where the button can be
    // clicked and `when` holds; replaces the condition set before.
    void stopWhen(std::function<bool()> when);
    // ... at or after virtual time `ms`.
    void stopAt(qint64 ms);
    bool stopped() const { return stopped_; }
    // Answers the run-start questions of either release when no answer is scripted.
    void answerNames(const QString& lamp = QStringLiteral("L1"),
                     const QString& number = QStringLiteral("071"),
                     const QString& file = QStringLiteral("LampCal.CSV"));

    const ReleaseDescription& release;
    Module1 module;
    std::unique_ptr<frmMain> w;

protected:
    void duringEvents() override;

private:
    std::unique_ptr<SignalWatch> signals_;
    std::function<bool()> stopWhen_;
    bool stopped_ = false;
};
