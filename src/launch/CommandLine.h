#pragma once

#include "common/Result.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

// The two options every program and tool answers, with or without a display: -h/--help and
// --version. Qt's own --help-all and the toolkit options behind it mean nothing to an
// operator and are left out.
//
// Every program and tool words a command line it cannot use alike:
//   tessaline-report: unknown option "--colour"
//   Try tessaline-report --help for more.
// and ends with ExitWrongArguments.
namespace CommandLine {

inline constexpr int ExitWrongArguments = 2;

void addHelpAndVersion(QCommandLineParser& parser);

// The parser's help with the program named by `name`, not by the path it was started from.
QString helpText(const QCommandLineParser& parser, const QString& name);

// Writes `text` to standard output, a final line end added when it has none.
void print(const QString& text);

// `arguments` (the program's own name first) read by `parser`; fails with what is wrong in the
// wording above: an option named as it was typed, a value missing or one given to an option
// that takes none.
Result<void> parse(QCommandLineParser& parser, const QStringList& arguments);

// Fails for the first argument that is no option, for a program or tool that takes none.
Result<void> noArguments(const QCommandLineParser& parser);

// What a program or tool says of arguments it cannot use: `why`, then `usage` when one is
// given (a synopsis line), then where to read more; each line ends with a line end.
QString refusal(const QString& name, const QString& why, const QString& usage = {});

// The refusal on standard error; gives ExitWrongArguments.
int refuse(const QString& name, const QString& why, const QString& usage = {});

} // namespace CommandLine
