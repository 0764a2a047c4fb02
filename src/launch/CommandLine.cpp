#include "launch/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace CommandLine {

void addHelpAndVersion(QCommandLineParser& parser) {
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")},
                      QStringLiteral("Shows this text and exits.")});
    parser.addOption(
        {QStringLiteral("version"), QStringLiteral("Shows the version and the build and exits.")});
}

QString helpText(const QCommandLineParser& parser, const QString& name) {
    // Qt names the program in its usage line as it was started, or by a placeholder when
    // there is no application object.
    const QString started = QCoreApplication::instance()
                                ? QCoreApplication::arguments().constFirst()
                                : QStringLiteral("<executable_name>");
    QString text = parser.helpText();
    const QString usage = QStringLiteral("Usage: ") + started;
    if (text.startsWith(usage))
        text.replace(0, usage.size(), QStringLiteral("Usage: ") + name);
    return text;
}

void print(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fputs(bytes.constData(), stdout);
    if (!bytes.endsWith('\n'))
        std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace CommandLine
