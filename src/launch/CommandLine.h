#pragma once

#include <QString>

class QCommandLineParser;

// The two options every program and tool answers, with or without a display: -h/--help and
// --version. Qt's own --help-all and the toolkit options behind it mean nothing to an
// operator and are left out.
namespace CommandLine {

void addHelpAndVersion(QCommandLineParser& parser);

// The parser's help with the program named by `name`, not by the path it was started from.
QString helpText(const QCommandLineParser& parser, const QString& name);

// Writes `text` to standard output, a final line end added when it has none.
void print(const QString& text);

} // namespace CommandLine
