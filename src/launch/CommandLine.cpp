#include "launch/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>

namespace {

// The argument as it was typed for an option Qt names without its dashes and value.
QString typed(const QStringList& arguments, const QString& optionName) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        for (const QString& dashes : {QStringLiteral("-"), QStringLiteral("--")}) {
            const QString option = dashes + optionName;
            if (arg == option || arg.startsWith(option + QLatin1Char('=')))
                return option;
        }
    }
    // One letter of a group of short options ("-qx").
    return (optionName.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + optionName;
}

void write(std::FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

} // namespace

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

Result<void> parse(QCommandLineParser& parser, const QStringList& arguments) {
    if (parser.parse(arguments))
        return {};
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        return Failure(
            QStringLiteral("unknown option \"%1\"").arg(typed(arguments, unknown.constFirst())));
    // Qt's two other complaints, which name the option as it was typed. Its texts are never
    // translated here: no program loads a translator.
    const QString qt = parser.errorText();
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.$"));
    static const QRegularExpression unexpected(
        QStringLiteral("^Unexpected value after '(.*)'\\.$"));
    if (const QRegularExpressionMatch m = missing.match(qt); m.hasMatch())
        return Failure(QStringLiteral("%1 needs a value").arg(m.captured(1)));
    if (const QRegularExpressionMatch m = unexpected.match(qt); m.hasMatch())
        return Failure(QStringLiteral("%1 takes no value").arg(m.captured(1)));
    return Failure(qt);
}

Result<void> noArguments(const QCommandLineParser& parser) {
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return {};
    return Failure(QStringLiteral("unexpected argument \"%1\"").arg(positional.constFirst()));
}

QString refusal(const QString& name, const QString& why, const QString& usage) {
    QString text = QStringLiteral("%1: %2\n").arg(name, why);
    if (!usage.isEmpty())
        text += usage.endsWith(QLatin1Char('\n')) ? usage : usage + QLatin1Char('\n');
    return text + QStringLiteral("Try %1 --help for more.\n").arg(name);
}

int refuse(const QString& name, const QString& why, const QString& usage) {
    write(stderr, refusal(name, why, usage));
    return ExitWrongArguments;
}

} // namespace CommandLine
