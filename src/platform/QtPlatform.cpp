#include "platform/QtPlatform.h"

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>

QtPlatform::QtPlatform(QString programTitle) : programTitle_(std::move(programTitle)) {}

void QtPlatform::sleepMs(int ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

QDateTime QtPlatform::now() {
    QDateTime t = QDateTime::currentDateTime();
    t.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
    return t;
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
    if (box.exec() != QDialog::Accepted)
        return {};
    return box.textValue();
}

Platform::Button QtPlatform::messageBox(const QString& text, Buttons buttons, const QString& title,
                                        Icon icon) {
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
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Button::Yes;
    case QMessageBox::No:
        return Button::No;
    case QMessageBox::Retry:
        return Button::Retry;
    case QMessageBox::Cancel:
        return Button::Cancel;
    default:
        // The close box of a Yes/No question counts as No, of a retry box as Cancel.
        return buttons == Buttons::YesNo         ? Button::No
               : buttons == Buttons::RetryCancel ? Button::Cancel
                                                 : Button::Ok;
    }
}

int QtPlatform::showModal(QDialog& dialog) {
    return dialog.exec();
}

void QtPlatform::endProgram() {
    std::fflush(nullptr);
    std::_Exit(0);
}
