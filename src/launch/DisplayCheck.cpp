#include "launch/DisplayCheck.h"

#include <QByteArray>
#include <QList>
#include <QMessageLogContext>

#include <cstdio>
#include <cstdlib>

namespace {

QString howToRun(const QString& programName) {
    return QStringLiteral("start it on the desktop, over ssh -X, or without a screen as "
                          "xvfb-run -a %1")
        .arg(programName);
}

struct Held {
    QtMsgType type;
    QByteArray category;
    QByteArray file;
    QByteArray function;
    int line;
    QString text;
};

// What the watch keeps while the application object is being made. One program makes one.
struct WatchState {
    QString programName;
    QtMessageHandler before = nullptr;
    QList<Held> held;
};
WatchState* watching = nullptr;

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

const char* orNull(const QByteArray& bytes) {
    return bytes.isNull() ? nullptr : bytes.constData();
}

// Puts the handler there was back and passes on what was held.
void release() {
    qInstallMessageHandler(watching->before);
    for (const Held& h : std::as_const(watching->held))
        qt_message_output(
            h.type,
            QMessageLogContext(orNull(h.file), h.line, orNull(h.function), orNull(h.category)),
            h.text);
    delete watching;
    watching = nullptr;
}

void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        watching->held.append({type, QByteArray(context.category), QByteArray(context.file),
                               QByteArray(context.function), context.line, text});
        return;
    }
    // Anything fatal but a platform that could not be started is Qt's to say as it says it.
    if (!text.contains(QLatin1String("platform plugin"))) {
        release();
        qt_message_output(type, context, text);
        return;
    }
    // Qt's first warning of the platform says why ("could not connect to display :7").
    QString why;
    for (const Held& h : std::as_const(watching->held))
        if (h.category.startsWith("qt.qpa.") && h.type != QtDebugMsg) {
            why = h.text;
            break;
        }
    const QString display = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                ? qEnvironmentVariable("DISPLAY")
                                : qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString where = !why.isEmpty()      ? QStringLiteral(" (%1)").arg(why)
                          : display.isEmpty() ? QString()
                                              : QStringLiteral(" on the display %1").arg(display);
    say(QStringLiteral("%1: cannot open its window%2: %3")
            .arg(watching->programName, where, howToRun(watching->programName)));
    // Qt would abort once this returns; nothing of the program has begun yet.
    std::_Exit(DisplayCheck::ExitCannotStart);
}

} // namespace

namespace DisplayCheck {

std::optional<QString> missing(const QString& programName) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    return QStringLiteral("%1: no display to open its window on (DISPLAY is not set): %2")
        .arg(programName, howToRun(programName));
}

PlatformWatch::PlatformWatch(const QString& programName) {
    watching = new WatchState{programName, nullptr, {}};
    watching->before = qInstallMessageHandler(hold);
}

PlatformWatch::~PlatformWatch() {
    if (watching)
        release();
}

} // namespace DisplayCheck
