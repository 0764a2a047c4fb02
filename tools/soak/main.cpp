/*
 * Turns the command line into one SoakOptions, runs runSoak() on it once and reports the figures
 * it returns. Options are checked one after another as they are read, and the first bad one ends
 * the process through usage(), so the soak starts only after all the checks have passed. Messages
 * go to standard error and the figures to standard output, which lets a script read the figures
 * alone. The exit status tells a complete soak (0) from an incomplete one (1).
 */
#include "bench/BenchConfig.h"
#include "common/FileNameRule.h"
#include "launch/BuildVersion.h"
#include "launch/CommandLine.h"
#include "launch/RuntimeFolder.h"
#include "soak/SoakRun.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace {

// Does not return, so the checks in main() need no else after calling it. std::exit() does not
// unwind the stack: the QApplication and the parser in main() are not destroyed on this way out.
[[noreturn]] void usage(const QString& why) {
    std::exit(CommandLine::refuse(QStringLiteral("tessaline-soak"), why));
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, whose constructor chooses the platform plugin. A value
    // already in the environment is kept, so a soak can still be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    RuntimeFolder::provide();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Runs the real Tessaline main window off-screen against the simulated bench in "
        "virtual time: a run start, H hours of monitoring, lamp off. Prints progress on "
        "standard error and one line of figures on standard output; exits 0 only when every "
        "pass wrote its record. In a folder that holds earlier runs the virtual clock starts "
        "an hour after the last of them.\n\nFaults (--fault):\n" +
        faultHelp());
    CommandLine::addHelpAndVersion(parser);
    parser.addOption({"hours", "Hours of monitoring (default 1).", "H", "1"});
    parser.addOption({"release", "current or classic (default current).", "R", "current"});
    parser.addOption(
        {"folder",
         "Program folder to run in (default: a temporary one, on /dev/shm where there is one).",
         "DIR"});
    parser.addOption({"target", "Target current in amperes (default 8.0).", "AMPS", "8.0"});
    parser.addOption({"shunt", "Shunt resistance in ohms (default 0.1).", "OHMS", "0.1"});
    parser.addOption({"fault", "Switch on a bench fault; may be repeated.", "NAME[=VALUE]"});
    parser.addOption({"seed", "Seed of the bench's noise (default 1).", "S", "1"});
    parser.addOption({"quiet", "A bench without noise, gain error or drift."});
    parser.addOption(
        {"lamp", "The lamp name typed at the run start (default SOAK).", "NAME", "SOAK"});
    parser.addOption({"system",
                      "The measuring system's name in the register (default \"Soak shunt\"), "
                      "as a [shunt NAME] section of Certificates.ini names it.",
                      "NAME", "Soak shunt"});
    parser.addOption({"lamp-ageing",
                      "The bench's lamp ages: its hot resistance grows by PCT percent an hour "
                      "of burning (default 0; 0.01 moves the voltage at 7.9 A by about 1 % in "
                      "100 hours). Its hours are kept in the folder's BenchLamp.txt across soaks.",
                      "PCT", "0"});
    parser.addOption({"screenshot",
                      "Save the main window as a PNG in the middle of the run, as the last pass "
                      "left it, just before lamp off.",
                      "FILE"});
    // Bad options end with status 2, as the other tools' do.
    if (const Result<void> parsed = CommandLine::parse(parser, QCoreApplication::arguments());
        !parsed)
        usage(parsed.why());
    // Help and version are answered before any value is checked, so "--help --hours 0" prints the
    // help. Help wins if both are given.
    if (parser.isSet("help") || parser.isSet("version")) {
        CommandLine::print(parser.isSet("help") ? CommandLine::helpText(parser, "tessaline-soak")
                                                : BuildVersion::text("tessaline-soak"));
        return 0;
    }
    if (const Result<void> none = CommandLine::noArguments(parser); !none)
        usage(none.why());

    SoakOptions options;
    bool ok = false;
    // The conversions below share ok, so it must be tested before the next one overwrites it.
    // Defaults pass through the same checks as typed values.
    options.hours = parser.value("hours").toDouble(&ok);
    if (!ok || options.hours <= 0)
        usage("--hours takes a positive number");
    const QString release = parser.value("release");
    if (release != "current" && release != "classic")
        usage("--release takes current or classic");
    // Anything but "classic" gives false here; the check above is what keeps a misspelt release
    // from running as current.
    options.classic = release == "classic";
    // Declared without a default, so an empty string is passed on when the option is not given;
    // the same holds for the screenshot.
    options.folder = parser.value("folder");
    options.targetAmps = parser.value("target").toFloat(&ok);
    // The limit is a float like the value. "8.3" parses to about 8.30000019, which equals 8.3f and
    // passes; against the double 8.3 it would count as too large.
    if (!ok || options.targetAmps <= 0 || options.targetAmps > 8.3f)
        usage("--target takes a current above 0 and up to 8.3");
    options.bench.shuntOhms = parser.value("shunt").toDouble(&ok);
    if (!ok || options.bench.shuntOhms <= 0)
        usage("--shunt takes a positive resistance");
    options.bench.seed = parser.value("seed").toUInt(&ok);
    if (!ok)
        usage("--seed takes a whole number");
    options.bench.quiet = parser.isSet("quiet");
    // Faults are applied in the order typed, and the first one refused ends the program.
    for (const QString& fault : parser.values("fault")) {
        if (const Result<void> applied = applyFault(options.bench, fault); !applied)
            usage(applied.why());
    }
    options.screenshot = parser.value("screenshot");
    options.lamp = parser.value("lamp");
    // Trimming serves only the test for a blank name; the lamp keeps its spaces as typed.
    if (options.lamp.trimmed().isEmpty() || !FileNameRule::check(options.lamp))
        usage("--lamp takes a name that can go into a run file's name");
    // Trimmed before the checks, unlike the lamp, so a name of spaces alone is refused as empty.
    options.system = parser.value("system").trimmed();
    if (options.system.isEmpty() || options.system.contains(u'"') ||
        options.system.contains(u'\n') || options.system.contains(u'\r'))
        usage("--system takes a name without quotes or line ends");
    options.bench.ageingPctPerHour = parser.value("lamp-ageing").toDouble(&ok);
    // Zero passes, unlike for hours and shunt, because it is the default and means no ageing.
    if (!ok || options.bench.ageingPctPerHour < 0 || options.bench.ageingPctPerHour > 100)
        usage("--lamp-ageing takes a percentage an hour, 0 to 100");

    const SoakFigures figures = runSoak(options);
    // Each CR LF pair becomes " / ", so "A\r\nB" prints as "A / B" on one line. The copy is needed
    // because replace() changes the string it is called on.
    for (const QString& m : figures.messages)
        std::fprintf(stderr, "message: %s\n", qPrintable(QString(m).replace("\r\n", " / ")));
    // Printed for an incomplete soak too, so a caller has to look at the exit status as well.
    std::printf("%s\n", qPrintable(figures.line()));
    return figures.complete() ? 0 : 1;
}
