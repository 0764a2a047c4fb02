// tessaline-icon SIZE FILE: writes the program's lamp logo as a PNG of SIZE pixels square.
// The build runs it for the desktop icons, so that they are the splash's own drawing.
#include "app/LampLogo.h"
#include "launch/BuildVersion.h"
#include "launch/CommandLine.h"

#include <QCommandLineParser>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QStringList arguments;
    // Decodes with the locale's 8-bit encoding and keeps the program's name at the front of the
    // list, where QCommandLineParser expects it.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Draws the lamp of the splash as a PNG icon of SIZE pixels square (16 to "
                       "1024)\ninto FILE. The build makes the desktop icons with it."));
    parser.addPositionalArgument(QStringLiteral("SIZE"), QStringLiteral("16 to 1024 pixels."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The PNG to write."));
    CommandLine::addHelpAndVersion(parser);
    const QString name = QStringLiteral("tessaline-icon");
    const Result<void> parsed = CommandLine::parse(parser, arguments);
    // Comes before the count of arguments, so that "--help" alone ends with 0 instead of being
    // refused for want of SIZE and FILE. A failed parse skips both option checks and is refused
    // below.
    if (parsed && parser.isSet(QStringLiteral("help"))) {
        CommandLine::print(CommandLine::helpText(parser, name));
        return 0;
    }
    if (parsed && parser.isSet(QStringLiteral("version"))) {
        CommandLine::print(BuildVersion::text(name));
        return 0;
    }
    const QString usage = QStringLiteral("Usage: tessaline-icon SIZE FILE");
    if (!parsed)
        return CommandLine::refuse(name, parsed.why(), usage);
    // Exactly two: a third argument is refused just as a missing one is.
    if (parser.positionalArguments().size() != 2)
        return CommandLine::refuse(name, QStringLiteral("SIZE and FILE are needed"), usage);
    const QString sizeText = parser.positionalArguments().at(0);
    bool ok = false;
    const int size = sizeText.toInt(&ok);
    // Both ends are allowed. "64px" leaves ok false and "15" is below the range; either ends with
    // 2 before anything is drawn.
    if (!ok || size < 16 || size > 1024) {
        std::fprintf(stderr, "tessaline-icon: %s is no icon size (16 to 1024)\n",
                     qPrintable(sizeText));
        return 2;
    }
    const QString file = parser.positionalArguments().at(1);
    // The format is named, so FILE's extension plays no part. A failed save ends with 1, which a
    // caller can tell from the 2 of a bad size.
    if (!LampLogo::image(size).save(file, "PNG")) {
        std::fprintf(stderr, "tessaline-icon: cannot write %s\n", qPrintable(file));
        return 1;
    }
    return 0;
}
