#include "platform/Platform.h"

Platform::~Platform() = default;

void Platform::beforeEnd() {
    // Once only: whatever the hook does must not run again should it end the program too.
    const std::function<void()> hook = std::move(beforeEnd_);
    beforeEnd_ = nullptr;
    if (hook)
        hook();
}

void Platform::boxOpens() {
    if (boxesOpen_++ == 0)
        boxOpenSince_ = monotonicMs();
}

void Platform::boxCloses() {
    if (boxesOpen_ > 0 && --boxesOpen_ == 0)
        boxOpenSince_.reset();
}

QString Platform::buttonName(Button b) {
    switch (b) {
    case Button::Ok:
        return QStringLiteral("OK");
    case Button::Yes:
        return QStringLiteral("Yes");
    case Button::No:
        return QStringLiteral("No");
    case Button::Retry:
        return QStringLiteral("Retry");
    case Button::Cancel:
        return QStringLiteral("Cancel");
    }
    // Reached only with a value that is no enumerator.
    return {};
}
