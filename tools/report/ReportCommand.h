#pragma once

#include <QStringList>
#include <QTextStream>

// The command line of tessaline-report: reads the files it names, prints the report on
// `out` and every complaint on `err`. Gives the exit status: 0, 1 when a lamp is past the
// limit, 2 when the report cannot be made (a missing file, a file with no record, an
// option it does not know).
namespace ReportCommand {

int run(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace ReportCommand
