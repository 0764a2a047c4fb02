#pragma once

#include "platform/Platform.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

// The real platform: real sleeps, the real clock and Qt's own dialogs.
class QtPlatform : public Platform {
public:
    explicit QtPlatform(QString programTitle);

    void setOwner(QWidget* owner) override { owner_ = owner; }

    void sleepMs(int ms) override;
    QDateTime now() override;
    qint64 monotonicMs() override;
    void processEvents() override;
    QString inputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override;
    Button messageBox(const QString& text, Buttons buttons, const QString& title, Icon icon,
                      std::optional<Button> defaultButton) override;
    int showModal(QDialog& dialog) override;
    [[noreturn]] void endProgram() override;
    void cancelBoxes() override;

private:
    // Runs a box or dialog modally, known as open while it stands.
    int run(QDialog& dialog);
    QString titleOr(const QString& title) const { return title.isEmpty() ? programTitle_ : title; }

    QString programTitle_;
    QPointer<QWidget> owner_;
    // The boxes standing open, innermost last.
    QList<QPointer<QDialog>> open_;
};
