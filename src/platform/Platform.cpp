/*
 * Gives each button its fixed English name and holds the interface's virtual destructor.
 */
#include "platform/Platform.h"

Platform::~Platform() = default;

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
