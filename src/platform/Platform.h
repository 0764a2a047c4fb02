#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

// Every call of the program to the world outside the serial line. One thread: all of
// these run on the user-interface thread, and a sleep blocks it.
class Platform {
public:
    enum class Buttons { Ok, YesNo, RetryCancel, YesNoCancel };
    enum class Button { Ok, Yes, No, Retry, Cancel };
    enum class Icon { None, Question, Warning };

    virtual ~Platform();

    // Blocks for `ms` milliseconds; no events are processed meanwhile.
    virtual void sleepMs(int ms) = 0;
    // The local date and time, to the second: for times of day only.
    virtual QDateTime now() = 0;
    // Milliseconds on a clock that never jumps (not with the wall clock set back or forward,
    // and it goes on while the computer sleeps, as a lamp burns on): for every duration.
    virtual qint64 monotonicMs() = 0;
    // Runs pending window events; handlers may run nested here.
    virtual void processEvents() = 0;
    // An input box; Cancel gives the empty text. An empty title shows the program's title.
    virtual QString inputBox(const QString& prompt, const QString& title,
                             const QString& defaultText) = 0;
    // `defaultButton`, when given, is the one Return presses.
    virtual Button messageBox(const QString& text, Buttons buttons, const QString& title,
                              Icon icon = Icon::None,
                              std::optional<Button> defaultButton = std::nullopt) = 0;
    // Shows a dialog modally and returns its result code.
    virtual int showModal(QDialog& dialog) = 0;
    // Ends the program at once: no further handler runs, nothing else is saved — but for
    // the hook set here, which lets go of what must not outlive the program (its folder's
    // lock). One hook; an empty one clears it.
    [[noreturn]] virtual void endProgram() = 0;
    void setBeforeEnd(std::function<void()> hook) { beforeEnd_ = std::move(hook); }
    // Closes whatever input or message box stands open, as Cancel or No would close it. Runs
    // nested inside that box's own event processing (a signal that ends the program).
    virtual void cancelBoxes() = 0;
    // Boxes stand centred on `owner` from now on; a platform that shows none ignores it.
    virtual void setOwner(QWidget* /*owner*/) {}

    // Since when (monotonicMs()) the outermost box or dialog has stood open; nothing while
    // none does. A box holds a run's passes up, so that a long one is worth a word.
    std::optional<qint64> boxOpenSinceMs() const { return boxOpenSince_; }

    static QString buttonName(Button b);

protected:
    // A box or dialog opens or closes (nested ones count once, from the outermost).
    void boxOpens();
    void boxCloses();
    // endProgram() calls it first.
    void beforeEnd();

private:
    std::function<void()> beforeEnd_;
    int boxesOpen_ = 0;
    std::optional<qint64> boxOpenSince_;
};
