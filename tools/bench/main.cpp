// tessaline-bench: the simulated instruments on a pseudo-terminal, for people and for the
// real-time tests. See usage() for what it does and how to try the program with it.

#include "bench/BenchModel.h"
#include "bench/PtyServer.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Options {
    QString folder;
    int port = 0;
    QString logFile;
    BenchConfig config;
};

QString usage() {
    return QStringLiteral(
               "Usage: tessaline-bench --folder DIR --port N [--release current|classic]\n"
               "                       [--shunt OHMS] [--fault NAME[=VALUE]]... [--seed S]\n"
               "                       [--quiet] [--log FILE]\n"
               "\n"
               "Simulates the instruments of a lamp station on a pseudo-terminal: the DVM\n"
               "(channel 1 lamp voltage, channel 2 shunt voltage), the programmable lamp\n"
               "supply, the lamp and the shunt. The program finds its port N as the link\n"
               "DIR/ports/comN in its own folder; the bench makes that link (and DIR/ports)\n"
               "and removes it when it stops.\n"
               "\n"
               "To try Tessaline without instruments, from the source folder after a build:\n"
               "  build/tools/tessaline-bench --folder build/Tessaline --port 1\n"
               "and, in another terminal, start build/Tessaline/Tessaline. Keep the Comm menu\n"
               "on the port given here, choose a measuring system whose resistance is the\n"
               "bench's shunt (0.1 ohm unless --shunt says otherwise) and click \"Turn Lamp\n"
               "On and Monitor\". For TessalineClassic use --folder build/TessalineClassic\n"
               "--release classic.\n"
               "\n"
               "Options:\n"
               "  --folder DIR          the program's folder (the one holding its executable)\n"
               "  --port N              the port number the program uses, 1 to 255\n"
               "  --release R           the program's release and so the supply's command\n"
               "                        set: current (GRST, ADR 6, OUT ON, PV, PC; the\n"
               "                        default) or classic (CLR, VSET, ISET, OVSET)\n"
               "  --shunt OHMS          the shunt's real resistance (default 0.1)\n"
               "  --fault NAME[=VALUE]  switches on a fault; may be given more than once:\n"
               "%1"
               "  --seed S              seed of the reading noise (default 1)\n"
               "  --quiet               no noise, no gain error and no drift, so a run sends\n"
               "                        exactly predictable commands\n"
               "  --log FILE            writes each command received to FILE as one line\n"
               "                        \"<ms> <CR|CRLF> <text>\", flushed per line: <ms> is\n"
               "                        the time since the bench started, CR or CRLF the\n"
               "                        command's ending, and <text> the command without it,\n"
               "                        bytes outside printable ASCII written as \\xNN and a\n"
               "                        backslash as \\\\\n"
               "  -h, --help            shows this text\n"
               "\n"
               "Output: the first line is \"ready <device>\"; then every command as it arrives\n"
               "and every reply as it is sent, with the seconds since the start. A device that\n"
               "comes back after the vanish fault prints \"back <device>\". Stop the bench\n"
               "with Ctrl+C or SIGTERM.\n"
               "Exit status: 0 when stopped, 1 when the bench could not start, 2 for bad\n"
               "arguments.\n")
        .arg(faultHelp());
}

// Parses the command line; false with a reason for anything it does not accept.
bool parse(const QStringList& args, Options* options, bool* help, QString* error) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool inlineValue = false;
        if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
            value = name.mid(name.indexOf(QLatin1Char('=')) + 1);
            name = name.left(name.indexOf(QLatin1Char('=')));
            inlineValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (inlineValue)
                return true;
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = args[++i];
            return true;
        };
        bool ok = false;
        if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
            *help = true;
            return true;
        } else if (name == QLatin1String("--quiet")) {
            if (inlineValue) {
                *error = QStringLiteral("--quiet takes no value");
                return false;
            }
            options->config.quiet = true;
        } else if (name == QLatin1String("--folder")) {
            if (!takeValue())
                return false;
            if (value.isEmpty()) {
                *error = QStringLiteral("--folder needs a folder");
                return false;
            }
            options->folder = value;
        } else if (name == QLatin1String("--port")) {
            if (!takeValue())
                return false;
            options->port = value.toInt(&ok);
            if (!ok || options->port < 1 || options->port > 255) {
                *error = QStringLiteral("--port needs a number from 1 to 255");
                return false;
            }
        } else if (name == QLatin1String("--release")) {
            if (!takeValue())
                return false;
            if (value == QLatin1String("current")) {
                options->config.release = BenchConfig::Release::Current;
            } else if (value == QLatin1String("classic")) {
                options->config.release = BenchConfig::Release::Classic;
            } else {
                *error = QStringLiteral("--release is current or classic");
                return false;
            }
        } else if (name == QLatin1String("--shunt")) {
            if (!takeValue())
                return false;
            options->config.shuntOhms = value.toDouble(&ok);
            if (!ok || !(options->config.shuntOhms > 0) || options->config.shuntOhms > 1e6) {
                *error = QStringLiteral("--shunt needs a resistance in ohms above 0");
                return false;
            }
        } else if (name == QLatin1String("--seed")) {
            if (!takeValue())
                return false;
            options->config.seed = value.toUInt(&ok);
            if (!ok) {
                *error = QStringLiteral("--seed needs a whole number of 0 or more");
                return false;
            }
        } else if (name == QLatin1String("--fault")) {
            if (!takeValue() || !applyFault(options->config, value, error))
                return false;
        } else if (name == QLatin1String("--log")) {
            if (!takeValue())
                return false;
            options->logFile = value;
        } else {
            *error = QStringLiteral("unknown argument %1").arg(args[i]);
            return false;
        }
    }
    if (options->folder.isEmpty() || options->port == 0) {
        *error = QStringLiteral("--folder and --port are required");
        return false;
    }
    return true;
}

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    Options options;
    bool help = false;
    QString error;
    if (!parse(args, &options, &help, &error)) {
        std::fprintf(stderr, "tessaline-bench: %s\n\n%s", qPrintable(error), qPrintable(usage()));
        return 2;
    }
    if (help) {
        std::printf("%s", qPrintable(usage()));
        return 0;
    }

    std::FILE* log = nullptr;
    if (!options.logFile.isEmpty()) {
        log = std::fopen(QFile::encodeName(options.logFile).constData(), "w");
        if (!log) {
            std::fprintf(stderr, "tessaline-bench: cannot write the log %s\n",
                         qPrintable(options.logFile));
            return 1;
        }
    }

    if (::pipe(stopPipe) != 0) {
        std::perror("tessaline-bench: pipe");
        return 1;
    }
    fcntl(stopPipe[1], F_SETFL, fcntl(stopPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    BenchModel model(options.config);
    const QString link =
        QDir(options.folder).absoluteFilePath(QStringLiteral("ports/com%1").arg(options.port));
    PtyServer server(model, link, log);
    if (!server.start(&error)) {
        std::fprintf(stderr, "tessaline-bench: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("ready %s\n", qPrintable(server.device()));
    std::printf("%10.3f  serving %s as %s, %s supply%s, shunt %g ohm\n", 0.0,
                qPrintable(server.device()), qPrintable(link),
                options.config.supplyRelease() == BenchConfig::Release::Current ? "current"
                                                                                : "classic",
                options.config.quiet ? ", quiet" : "", options.config.shuntOhms);
    std::fflush(stdout);

    server.serve(stopPipe[0]);
    server.removeLink();
    std::printf("stopped\n");
    if (log)
        std::fclose(log);
    return 0;
}
