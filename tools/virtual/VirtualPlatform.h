#pragma once

#include "platform/Platform.h"

#include <QList>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

// Thrown by VirtualPlatform::endProgram(): the program ended at once. Not a failure and not
// reported as one: the real platform ends the process there (std::exit), and only an
// exception can leave every caller's frame behind in the same way without ending the test or
// the soak tool. Whoever drives the window catches it as "the program has ended here".
struct ProgramEnded {};

// Thrown when the program shows a box the script did not expect.
class UnexpectedPrompt : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A platform in virtual time. The clock moves only when the program sleeps (or the
// owner advances it), and everything attached to it moves along, so hours of a run pass
// in milliseconds. Boxes are answered from a script or by a responder; a box nobody
// expected throws UnexpectedPrompt.
class VirtualPlatform : public Platform {
public:
    struct Shown {
        enum class Kind { Input, Message, Modal } kind;
        QString text; // prompt or message text; the dialog's class name for a modal
        QString title;
        QString defaultText;
        Buttons buttons = Buttons::Ok;
        Icon icon = Icon::None;
        QString answer;
        qint64 atMs = 0;
        std::optional<Button> defaultButton;
        bool cancelled = false; // closed by the program, as Cancel or No would close it
    };
    using InputResponder =
        std::function<std::optional<QString>(const QString& prompt, const QString& title)>;
    using MessageResponder = std::function<std::optional<Button>(const QString& text)>;

    explicit VirtualPlatform(const QDateTime& start = QDateTime(QDate(2012, 1, 23),
                                                                QTime(10, 0, 0)));

    // --- clock ---
    qint64 elapsedMs() const { return elapsedMs_; }
    // Moves the clock on and everything attached to it.
    void advance(qint64 ms);
    // Sets the wall clock (now()) forward, or back for a negative `ms`, as an operator or a
    // time service would: the monotonic clock and everything attached to it stay where they are.
    void stepWallClock(qint64 ms) { wallStepMs_ += ms; }
    // Called with the new elapsed time whenever the clock moves.
    void attach(std::function<void(qint64 elapsedMs)> follower);
    // Total of all sleeps the program asked for, for checks of the pacing.
    qint64 sleptMs() const { return sleptMs_; }

    // --- script ---
    void expectInput(const QString& prompt, const QString& answer);
    void expectMessage(const QString& text, Button answer);
    void expectModal(std::function<int(QDialog&)> handler);
    // Fallbacks for boxes with no scripted answer left (the soak tool answers this way).
    void setInputResponder(InputResponder r) { inputResponder_ = std::move(r); }
    void setMessageResponder(MessageResponder r) { messageResponder_ = std::move(r); }
    void setModalResponder(std::function<int(QDialog&)> r) { modalResponder_ = std::move(r); }
    // Runs `hook` inside every processEvents().
    void everyProcessEvents(std::function<void()> hook) { everyProcess_ = std::move(hook); }
    // Runs `hook` inside every input and message box once its answer is known, as Qt's own
    // event processing runs inside a real one; a box cancelled meanwhile answers Cancel or No.
    void whileBoxOpen(std::function<void()> hook) { whileBox_ = std::move(hook); }
    bool scriptDone() const { return inputs_.empty() && messages_.empty() && modals_.empty(); }
    const QList<Shown>& shown() const { return shown_; }
    // The texts of all message boxes shown so far.
    QStringList messageTexts() const;
    int processEventsCount() const { return processCount_; }

    // --- Platform ---
    void sleepMs(int ms) override;
    QDateTime now() override;
    qint64 monotonicMs() override { return elapsedMs_; }
    void processEvents() override;
    QString inputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override;
    Button messageBox(const QString& text, Buttons buttons, const QString& title, Icon icon,
                      std::optional<Button> defaultButton) override;
    int showModal(QDialog& dialog) override;
    [[noreturn]] void endProgram() override;
    void cancelBoxes() override { cancelBoxes_ = true; }

private:
    struct ExpectedInput {
        QString prompt;
        QString answer;
    };
    struct ExpectedMessage {
        QString text;
        Button answer;
    };

    QDateTime start_;
    qint64 elapsedMs_ = 0;
    qint64 wallStepMs_ = 0;
    qint64 sleptMs_ = 0;
    std::vector<std::function<void(qint64)>> followers_;
    std::deque<ExpectedInput> inputs_;
    std::deque<ExpectedMessage> messages_;
    std::deque<std::function<int(QDialog&)>> modals_;
    InputResponder inputResponder_;
    MessageResponder messageResponder_;
    std::function<int(QDialog&)> modalResponder_;
    std::function<void()> everyProcess_;
    std::function<void()> whileBox_;
    bool cancelBoxes_ = false;
    // Whether the box being answered was cancelled while it stood open.
    bool cancelledWhileOpen();
    QList<Shown> shown_;
    int processCount_ = 0;
};
