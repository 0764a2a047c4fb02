/*
 * Answers the program's needs for time, event handling and modal boxes with Qt and the C library.
 * Input boxes, message boxes and the caller's own dialogs all go through run(), which lists each
 * in open_ while it is shown and calls boxOpens() and boxCloses() around it. That list lets
 * cancelBoxes() end whatever is waiting for an answer; the waiting call then returns as if the
 * user had dismissed the box.
 */
#include "platform/QtPlatform.h"

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include <time.h>

QtPlatform::QtPlatform(QString programTitle) : programTitle_(std::move(programTitle)) {}

void QtPlatform::sleepMs(int ms) {
    // A negative value cast to unsigned would become an enormous sleep.
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

QDateTime QtPlatform::now() {
    QDateTime t = QDateTime::currentDateTime();
    // Milliseconds are cut off, not rounded: 10:15:30.987 becomes 10:15:30.
    t.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
    return t;
}

qint64 QtPlatform::monotonicMs() {
    timespec t{};
    // This clock ignores changes to the wall time and goes on counting while the machine is
    // suspended. 12 s and 345678901 ns give 12345.
    clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void QtPlatform::processEvents() {
    QApplication::processEvents();
}

QString QtPlatform::inputBox(const QString& prompt, const QString& title,
                             const QString& defaultText) {
    QInputDialog box(owner_);
    box.setWindowTitle(titleOr(title));
    box.setLabelText(prompt);
    box.setTextValue(defaultText);
    box.setInputMode(QInputDialog::TextInput);
    // Dismissing the box yields a null string, whatever had been typed.
    if (run(box) != QDialog::Accepted)
        return {};
    return box.textValue();
}

Platform::Button QtPlatform::messageBox(const QString& text, Buttons buttons, const QString& title,
                                        Icon icon, std::optional<Button> defaultButton) {
    QMessageBox box(owner_);
    box.setWindowTitle(titleOr(title));
    box.setText(text);
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    }
    switch (buttons) {
    case Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case Buttons::RetryCancel:
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        break;
    case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // Must follow the choice of buttons above, since Qt takes as default only a button the box
    // already has.
    if (defaultButton) {
        static const std::pair<Button, QMessageBox::StandardButton> map[] = {
            {Button::Ok, QMessageBox::Ok},
            {Button::Yes, QMessageBox::Yes},
            {Button::No, QMessageBox::No},
            {Button::Retry, QMessageBox::Retry},
            {Button::Cancel, QMessageBox::Cancel}};
        for (const auto& [b, standard] : map)
            if (b == *defaultButton)
                box.setDefaultButton(standard);
    }
    switch (run(box)) {
    case QMessageBox::Yes:
        return Button::Yes;
    case QMessageBox::No:
        return Button::No;
    case QMessageBox::Retry:
        return Button::Retry;
    case QMessageBox::Cancel:
        return Button::Cancel;
    default:
        // The close box of a Yes/No question counts as No, of a retry box or a question that
        // can be left unanswered as Cancel.
        return buttons == Buttons::YesNo                                            ? Button::No
               : buttons == Buttons::RetryCancel || buttons == Buttons::YesNoCancel ? Button::Cancel
                                                                                    : Button::Ok;
    }
}

int QtPlatform::showModal(QDialog& dialog) {
    return run(dialog);
}

int QtPlatform::run(QDialog& dialog) {
    // Boxes can nest, as exec() runs an event loop that may open another, hence a list and not a
    // single pointer.
    open_.append(QPointer<QDialog>(&dialog));
    boxOpens();
    const int result = dialog.exec();
    boxCloses();
    open_.removeAll(QPointer<QDialog>(&dialog));
    return result;
}

void QtPlatform::cancelBoxes() {
    // Rejecting makes exec() return later, in run(), which then takes the entry out; the guarded
    // pointer is null for a dialog already destroyed.
    for (const QPointer<QDialog>& box : open_)
        if (box)
            box->reject();
}

void QtPlatform::endProgram() {
    beforeEnd();
    // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output,
    // including what beforeEnd() wrote, is flushed here.
    std::fflush(nullptr);
    std::_Exit(0);
}
