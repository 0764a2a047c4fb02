/*
 * Runs the program against a clock that is only a counter and answers its boxes without a user.
 * sleepMs() moves the counter through advance(), which tells the followers, and now() derives the
 * wall time from it. A box takes the front of its kind's script queue, or asks the responder once
 * that queue is empty, and throws UnexpectedPrompt if neither serves. Answered boxes are logged in
 * shown_.
 */
#include "virtual/VirtualPlatform.h"

#include <QDialog>

VirtualPlatform::VirtualPlatform(const QDateTime& start) : start_(start) {}

// Followers get the total, not the step: advance(250) at 1000 calls them with 1250. The counter is
// moved first, so a follower that reads the clock sees the new time. A follower must not call
// attach(), which could move the vector under this loop.
void VirtualPlatform::advance(qint64 ms) {
    if (ms <= 0)
        return;
    elapsedMs_ += ms;
    for (auto& f : followers_)
        f(elapsedMs_);
}

void VirtualPlatform::attach(std::function<void(qint64)> follower) {
    followers_.push_back(std::move(follower));
}

// Order is kept within each kind of box only; the script does not say whether an input comes
// before a message.
void VirtualPlatform::expectInput(const QString& prompt, const QString& answer) {
    inputs_.push_back({prompt, answer});
}

void VirtualPlatform::expectMessage(const QString& text, Button answer) {
    messages_.push_back({text, answer});
}

void VirtualPlatform::expectModal(std::function<int(QDialog&)> handler) {
    modals_.push_back(std::move(handler));
}

// Cancelled boxes are included. A message still open in its hook is not, as it is logged only
// after the hook.
QStringList VirtualPlatform::messageTexts() const {
    QStringList out;
    for (const Shown& s : shown_)
        if (s.kind == Shown::Kind::Message)
            out << s.text;
    return out;
}

void VirtualPlatform::sleepMs(int ms) {
    if (ms <= 0)
        return;
    // Only sleeps count here; an advance() by the owner moves the clock without adding to this
    // total.
    sleptMs_ += ms;
    advance(ms);
}

QDateTime VirtualPlatform::now() {
    // Whole seconds, rounded down also before the start (a wall clock set back past it).
    const qint64 ms = elapsedMs_ + wallStepMs_;
    // Plain division rounds towards zero, so the negative side is done by hand: -1500 ms gives
    // -(2499 / 1000) = -2 seconds, and -1000 ms gives exactly -1.
    return start_.addSecs(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
}

void VirtualPlatform::processEvents() {
    ++processCount_;
    if (everyProcess_)
        everyProcess_();
}

QString VirtualPlatform::inputBox(const QString& prompt, const QString& title,
                                  const QString& defaultText) {
    Shown s{Shown::Kind::Input, prompt, title,      defaultText, Buttons::Ok,
            Icon::None,         {},     elapsedMs_, {},          false};
    cancelBoxes_ = false; // a cancel before the box opened closes nothing
    if (!inputs_.empty()) {
        const ExpectedInput e = inputs_.front();
        // While a script entry is left, the responder is not asked, so a wrong prompt throws. The
        // entry stays queued then, and scriptDone() stays false.
        if (e.prompt != prompt)
            throw UnexpectedPrompt(QStringLiteral("input box \"%1\" where \"%2\" was expected")
                                       .arg(prompt, e.prompt)
                                       .toStdString());
        inputs_.pop_front();
        s.answer = e.answer;
    } else if (auto a = inputResponder_ ? inputResponder_(prompt, title) : std::nullopt) {
        s.answer = *a;
    } else {
        throw UnexpectedPrompt(
            QStringLiteral("unexpected input box \"%1\"").arg(prompt).toStdString());
    }
    // The hook runs after the answer is chosen, so a cancelled box has still used up its script
    // entry.
    if (cancelledWhileOpen()) {
        s.answer.clear();
        s.cancelled = true;
    }
    // Logged after the hook: a box answered inside the hook comes earlier in the list, and one
    // whose hook throws is not logged.
    shown_.append(s);
    return s.answer;
}

Platform::Button VirtualPlatform::messageBox(const QString& text, Buttons buttons,
                                             const QString& title, Icon icon,
                                             std::optional<Button> defaultButton) {
    Shown s{Shown::Kind::Message, text,          title, {}, buttons, icon, {},
            elapsedMs_,           defaultButton, false};
    cancelBoxes_ = false;
    Button answer = Button::Ok;
    if (!messages_.empty()) {
        const ExpectedMessage e = messages_.front();
        if (e.text != text)
            throw UnexpectedPrompt(QStringLiteral("message box \"%1\" where \"%2\" was expected")
                                       .arg(text, e.text)
                                       .toStdString());
        messages_.pop_front();
        answer = e.answer;
    } else if (auto a = messageResponder_ ? messageResponder_(text) : std::nullopt) {
        answer = *a;
    } else {
        throw UnexpectedPrompt(
            QStringLiteral("unexpected message box \"%1\"").arg(text).toStdString());
    }
    if (cancelledWhileOpen()) {
        // The cancel replaces the chosen answer: a YesNo box scripted with Yes returns and logs
        // No. Button sets not named here give Ok.
        answer = buttons == Buttons::YesNo ? Button::No
                 : buttons == Buttons::RetryCancel || buttons == Buttons::YesNoCancel
                     ? Button::Cancel
                     : Button::Ok;
        s.cancelled = true;
    }
    s.answer = buttonName(answer);
    shown_.append(s);
    return answer;
}

// Modals are matched by order alone, so a handler that cares which dialog it got must check for
// itself. The dialog is not executed here; the handler's return value is the result.
int VirtualPlatform::showModal(QDialog& dialog) {
    Shown s{Shown::Kind::Modal,
            QString::fromLatin1(dialog.metaObject()->className()),
            dialog.windowTitle(),
            {},
            Buttons::Ok,
            Icon::None,
            {},
            elapsedMs_,
            {},
            false};
    std::function<int(QDialog&)> handler;
    if (!modals_.empty()) {
        // Taken off the queue before it runs, so scriptDone() no longer counts it while the
        // handler is at work.
        handler = std::move(modals_.front());
        modals_.pop_front();
    } else if (modalResponder_) {
        handler = modalResponder_;
    } else {
        throw UnexpectedPrompt(
            QStringLiteral("unexpected modal dialog %1 \"%2\"").arg(s.text, s.title).toStdString());
    }
    shown_.append(s);
    const int result = handler(dialog);
    shown_.last().answer = QString::number(result);
    return result;
}

bool VirtualPlatform::cancelledWhileOpen() {
    // A box stands open while its hook runs; the program may end in there.
    struct Open {
        VirtualPlatform& p;
        explicit Open(VirtualPlatform& platform) : p(platform) { p.boxOpens(); }
        // In a destructor so that boxCloses() also follows when the hook leaves by an exception
        // such as ProgramEnded.
        ~Open() { p.boxCloses(); }
    } open(*this);
    if (whileBox_)
        whileBox_();
    const bool cancelled = cancelBoxes_;
    // Cleared once read, so one cancel closes one box.
    cancelBoxes_ = false;
    return cancelled;
}

void VirtualPlatform::endProgram() {
    // Runs while the callers' frames are still alive; the throw then unwinds them.
    beforeEnd();
    throw ProgramEnded{};
}
