// tessaline-bench: the simulated instruments on a pseudo-terminal, for people and for the
// real-time tests. See its --help for what it does and how to try the program with it.

#include "bench/BenchFolder.h"
#include "bench/BenchLampLife.h"
#include "bench/BenchModel.h"
#include "bench/PtyServer.h"
#include "launch/BuildVersion.h"
#include "launch/CommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The command line once checked. An empty folder and port 0 both stand for "not given", which
// works because readOptions refuses either as a value. The switches that shape the simulation go
// straight into config, which main hands to the BenchModel.
struct Options {
    QString folder;
    bool create = false;
    int port = 0;
    QString logFile;
    BenchConfig config;
};

// Qt's own usage line names the executable as it was started and no option; this one says
// what a run needs, on one line, as the manual page reads it.
const char* const Synopsis = "Usage: tessaline-bench --folder DIR --port N [options]\n";

const char* const Description =
    "Simulates the instruments of a lamp station on a pseudo-terminal: the DVM\n"
    "(channel 1 lamp voltage, channel 2 shunt voltage), the programmable lamp\n"
    "supply, the lamp and the shunt. The program finds its port N as the link\n"
    "DIR/ports/comN in its program folder; the bench makes that link (and\n"
    "DIR/ports, open to DIR's group where DIR is open to it) and removes it when\n"
    "it stops.\n"
    "\n"
    "To try Tessaline without instruments, start the bench on the folder Tessaline\n"
    "keeps its files in (Tessaline says which when it starts;\n"
    "/var/lib/tessaline/Tessaline when installed from the package):\n"
    "  tessaline-bench --folder /var/lib/tessaline/Tessaline --port 1\n"
    "and start Tessaline in another terminal. Keep the Comm menu on the port given\n"
    "here, choose a measuring system whose resistance is the bench's shunt (0.1 ohm\n"
    "unless --shunt says otherwise) and click \"Turn Lamp On and Monitor\". For\n"
    "TessalineClassic give its own folder and --release classic.";

// Scripts rely on what this promises: main prints the "ready" line and PtyServer::comeBack the
// "back" line, so a change to either belongs here too.
const char* const Epilogue =
    "\n"
    "Output: the first line is \"ready <device>\"; then every command as it arrives\n"
    "and every reply as it is sent, with the seconds since the start. A device that\n"
    "comes back after the vanish fault prints \"back <device>\". Stop the bench\n"
    "with Ctrl+C or SIGTERM.\n"
    "\n"
    "Exit status: 0 when stopped, 1 when the bench could not start, 2 for bad\n"
    "arguments (a DIR that does not exist among them).\n";

// An option with a third string takes a value; create and quiet have none and are plain switches.
// The names are looked up again as literals in readOptions and main, so a renamed option must
// change in both places.
void describeOptions(QCommandLineParser& parser) {
    parser.addOptions({
        {QStringLiteral("folder"),
         QStringLiteral("The program's folder (the one holding its executable)."),
         QStringLiteral("DIR")},
        {QStringLiteral("create"),
         QStringLiteral("Makes DIR when it does not exist. Without it a DIR that does not exist "
                        "is refused, so that a mistyped folder is not served where no program "
                        "looks.")},
        {QStringLiteral("port"), QStringLiteral("The port number the program uses, 1 to 255."),
         QStringLiteral("N")},
        {QStringLiteral("release"),
         QStringLiteral("The program's release and so the supply's command set: current "
                        "(GRST, ADR 6, OUT ON, PV, PC; the default) or classic (CLR, VSET, "
                        "ISET, OVSET)."),
         QStringLiteral("R")},
        {QStringLiteral("shunt"), QStringLiteral("The shunt's real resistance (default 0.1)."),
         QStringLiteral("OHMS")},
        {QStringLiteral("fault"),
         QStringLiteral("Switches on a fault (see Faults below); may be given more than once."),
         QStringLiteral("NAME[=VALUE]")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the reading noise (default 1)."),
         QStringLiteral("S")},
        {QStringLiteral("quiet"), QStringLiteral("No noise, no gain error and no drift, so a run "
                                                 "sends exactly predictable commands.")},
        {QStringLiteral("log"),
         QStringLiteral("Writes each command received to FILE as one line \"<ms> <CR|CRLF> "
                        "<text>\", flushed per line: <ms> is the time since the bench "
                        "started, CR or CRLF the command's ending, and <text> the command "
                        "without it, bytes outside printable ASCII written as \\xNN and a "
                        "backslash as \\\\."),
         QStringLiteral("FILE")},
        {QStringLiteral("lamp-ageing"),
         QStringLiteral("The lamp ages: its hot resistance grows by PCT percent for each hour "
                        "it burns (default 0, a lamp that never ages; 0.01 moves the voltage at "
                        "7.9 A by about 1 % in 100 hours). Its hours are kept in DIR/%1 across "
                        "runs of the bench.")
             .arg(QLatin1String(BenchLampLife::FileName)),
         QStringLiteral("PCT")},
    });
    CommandLine::addHelpAndVersion(parser);
}

// Replaces Qt's usage line with Synopsis by cutting everything up to and including the first
// newline. Were there no newline, indexOf would give -1, mid(0) would keep the whole text, and
// nothing would be lost.
QString helpText(const QCommandLineParser& parser) {
    const QString qtText = parser.helpText();
    return QString::fromLatin1(Synopsis) + QLatin1Char('\n') +
           qtText.mid(qtText.indexOf(QLatin1Char('\n')) + 1) +
           QStringLiteral("\nFaults (--fault NAME[=VALUE]):\n") + faultHelp() +
           QString::fromLatin1(Epilogue);
}

// Reads the options' values; fails with a reason for anything it does not accept.
Result<Options> readOptions(const QCommandLineParser& parser) {
    // The first problem found ends the reading, so only one reason is reported at a time. Options
    // not given leave the defaults of BenchConfig in place.
    Options options;
    if (const Result<void> none = CommandLine::noArguments(parser); !none)
        return none.failure();
    bool ok = false;
    options.folder = parser.value(QStringLiteral("folder"));
    // Tells an explicitly empty folder from a missing one, which is reported further down as a
    // required option.
    if (parser.isSet(QStringLiteral("folder")) && options.folder.isEmpty())
        return Failure(QStringLiteral("--folder needs a value"));
    if (parser.isSet(QStringLiteral("port"))) {
        // toInt clears ok for anything but a whole number, so "1x" is refused as well as 0 and
        // 256.
        options.port = parser.value(QStringLiteral("port")).toInt(&ok);
        if (!ok || options.port < 1 || options.port > 255)
            return Failure(QStringLiteral("--port needs a number from 1 to 255"));
    }
    if (parser.isSet(QStringLiteral("release"))) {
        const QString release = parser.value(QStringLiteral("release"));
        // The match is exact and case-sensitive: "Current" is refused.
        if (release == QLatin1String("current")) {
            options.config.release = BenchConfig::Release::Current;
        } else if (release == QLatin1String("classic")) {
            options.config.release = BenchConfig::Release::Classic;
        } else {
            return Failure(QStringLiteral("--release is current or classic"));
        }
    }
    if (parser.isSet(QStringLiteral("shunt"))) {
        options.config.shuntOhms = parser.value(QStringLiteral("shunt")).toDouble(&ok);
        if (!ok || !(options.config.shuntOhms > 0) || options.config.shuntOhms > 1e6)
            return Failure(QStringLiteral("--shunt needs a resistance in ohms above 0"));
    }
    if (parser.isSet(QStringLiteral("seed"))) {
        // toUInt fails on a minus sign and on values beyond 32 bits, so -1 is refused instead of
        // wrapping round to a large seed.
        options.config.seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok)
            return Failure(QStringLiteral("--seed needs a whole number of 0 or more"));
    }
    options.config.quiet = parser.isSet(QStringLiteral("quiet"));
    // Faults are applied to the same config in the order given, and the first one refused ends the
    // run.
    for (const QString& fault : parser.values(QStringLiteral("fault"))) {
        if (const Result<void> applied = applyFault(options.config, fault); !applied)
            return applied.failure();
    }
    if (parser.isSet(QStringLiteral("lamp-ageing"))) {
        options.config.ageingPctPerHour = parser.value(QStringLiteral("lamp-ageing")).toDouble(&ok);
        // As with the shunt, the negated comparison refuses NaN. Here 0 is allowed and means no
        // ageing, in which case main neither reads nor writes the lamp's hours.
        if (!ok || !(options.config.ageingPctPerHour >= 0) || options.config.ageingPctPerHour > 100)
            return Failure(QStringLiteral("--lamp-ageing needs a percentage an hour, 0 to 100"));
    }
    // Empty when the option is absent, and main then opens no log.
    options.logFile = parser.value(QStringLiteral("log"));
    if (options.folder.isEmpty() || options.port == 0)
        return Failure(QStringLiteral("--folder and --port are required"));
    options.create = parser.isSet(QStringLiteral("create"));
    // Comes after all the other checks, so a mistake in another option is refused before the
    // folder is touched, which matters when create is set.
    if (const Result<void> folder = BenchFolder::check(options.folder, options.create); !folder)
        return folder.failure();
    return options;
}

// Carries the stop request from the signal handler to PtyServer::serve: the handler writes to [1],
// serve polls [0]. It is global because a signal handler is given nothing but the signal number.
int stopPipe[2] = {-1, -1};

// Does nothing but write(), which is allowed inside a signal handler where printf or Qt calls are
// not. The result can be ignored: if the pipe is full, bytes are already waiting and serve will
// stop anyway.
void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    describeOptions(parser);
    const Result<void> parsed = CommandLine::parse(parser, args);
    // Help and version are answered before readOptions, which would otherwise refuse them for want
    // of a folder and port.
    if (parsed && parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(helpText(parser)));
        return 0;
    }
    if (parsed && parser.isSet(QStringLiteral("version"))) {
        CommandLine::print(BuildVersion::text(QStringLiteral("tessaline-bench")));
        return 0;
    }
    // A failed parse passes its reason on in the same Result, so both kinds of bad argument end in
    // the one refusal below.
    const Result<Options> read = parsed ? readOptions(parser) : parsed.failure();
    if (!read)
        return CommandLine::refuse(QStringLiteral("tessaline-bench"), read.why(),
                                   QString::fromLatin1(Synopsis));
    Options options = read.value();

    std::FILE* log = nullptr;
    if (!options.logFile.isEmpty()) {
        // Mode "w" empties the log of an earlier run. PtyServer only borrows the handle; main
        // closes it after serving.
        log = std::fopen(QFile::encodeName(options.logFile).constData(), "w");
        if (!log) {
            std::fprintf(stderr, "tessaline-bench: cannot write the log %s\n",
                         qPrintable(options.logFile));
            return 1;
        }
    }

    // Must come before the handlers are installed: a signal arriving earlier would write to
    // descriptor -1 and the stop would be lost.
    if (::pipe(stopPipe) != 0) {
        std::perror("tessaline-bench: pipe");
        return 1;
    }
    // Keeps the handler from blocking inside a signal when the pipe is full. The read end needs no
    // such flag, as serve polls it but never reads it.
    fcntl(stopPipe[1], F_SETFL, fcntl(stopPipe[1], F_GETFL) | O_NONBLOCK);
    // A signal that interrupts the poll in serve makes it fail with EINTR; the loop goes round
    // once more and the next poll finds the byte.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, printing to a reader that has gone fails quietly instead of killing
    // the bench, so the link is still removed and the lamp's hours are still saved at the end.
    std::signal(SIGPIPE, SIG_IGN);

    // A lamp that ages goes on from the hours it burned under earlier runs of the bench.
    const bool ageing = options.config.ageingPctPerHour > 0;
    if (ageing) {
        const Result<double> burned = BenchLampLife::read(options.folder);
        if (!burned) {
            std::fprintf(stderr, "tessaline-bench: %s\n", qPrintable(burned.why()));
            return 1;
        }
        // Has to be set before the model is built, because BenchModel keeps its own copy of the
        // config.
        options.config.burnedHours = burned.value();
    }
    const Result<QString> ports = BenchFolder::ports(options.folder);
    if (!ports) {
        std::fprintf(stderr, "tessaline-bench: %s\n", qPrintable(ports.why()));
        return 1;
    }
    BenchModel model(options.config);
    const QString link =
        QDir(ports.value()).absoluteFilePath(QStringLiteral("com%1").arg(options.port));
    // The server holds a reference to the model, so the model must be declared first and outlive
    // it. Its constructor also takes the start time from which all bench times are counted.
    PtyServer server(model, link, log);
    if (const Result<void> started = server.start(); !started) {
        std::fprintf(stderr, "tessaline-bench: %s\n", qPrintable(started.why()));
        return 1;
    }
    // Nothing goes to stdout before this on a normal run, so scripts can take the device from the
    // first line.
    std::printf("ready %s\n", qPrintable(server.device()));
    std::printf("%10.3f  serving %s as %s, %s supply%s, shunt %g ohm", 0.0,
                qPrintable(server.device()), qPrintable(link),
                options.config.supplyRelease() == BenchConfig::Release::Current ? "current"
                                                                                : "classic",
                options.config.quiet ? ", quiet" : "", options.config.shuntOhms);
    if (ageing)
        std::printf(", lamp ageing %g %%/h after %.3f h", options.config.ageingPctPerHour,
                    options.config.burnedHours);
    std::printf("\n");
    // Into a pipe stdout is buffered in blocks, so without this flush a script waiting for "ready"
    // could wait indefinitely.
    std::fflush(stdout);

    // Blocks until a stop signal, even after the line has died; a poll error other than EINTR also
    // ends it.
    server.serve(stopPipe[0]);
    // Neither serve nor the server's destructor removes the link, so without this call it would be
    // left pointing at a closed device.
    server.removeLink();
    // burnedHours() already includes the hours read at the start, so the total replaces the old
    // figure: 12.5 h before and 30 minutes burning now give 13.0 h. The hours are saved at this
    // point alone, so a bench that is killed outright keeps the old figure.
    if (ageing)
        if (const Result<void> kept = BenchLampLife::write(options.folder, model.burnedHours());
            !kept)
            std::fprintf(stderr, "tessaline-bench: the lamp's hours are lost: %s\n",
                         qPrintable(kept.why()));
    std::printf("stopped\n");
    if (log)
        std::fclose(log);
    // Failing to save the lamp's hours is reported on stderr but does not change the exit status.
    return 0;
}
