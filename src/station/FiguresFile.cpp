#include "station/FiguresFile.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto RunActive = "tessaline_run_active";
constexpr auto SupplyCurrent = "tessaline_supply_current_amperes";

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// A label value as the exposition format quotes it.
void appendEscaped(QByteArray& out, const QString& value) {
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

template <typename T> void appendNumber(QByteArray& out, T value) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value)) {
            out += "NaN";
            return;
        }
        if (std::isinf(value)) {
            out += value > 0 ? "+Inf" : "-Inf";
            return;
        }
    }
    // The shortest text that reads back as the same number: a reading of the run file's
    // single precision comes out as the run file writes it.
    std::array<char, 32> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), ec == std::errc() ? end - buffer.data() : 0);
}

class Exposition {
public:
    explicit Exposition(const Figures& f) {
        out_.reserve(4096);
        labels_ = "program=\"";
        appendEscaped(labels_, f.program);
        labels_ += "\",lamp=\"";
        appendEscaped(labels_, f.lamp);
        labels_ += '"';
    }

    void family(const char* name, const char* type, const char* help) {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }

    template <typename T> void sample(const char* name, T value, const QString& kind = {}) {
        out_ += name;
        out_ += '{';
        out_ += labels_;
        if (!kind.isNull()) {
            out_ += ",kind=\"";
            appendEscaped(out_, kind);
            out_ += '"';
        }
        out_ += "} ";
        appendNumber(out_, value);
        out_ += '\n';
    }

    template <typename T>
    void gauge(const char* name, const char* help, T value, const char* type = "gauge") {
        family(name, type, help);
        sample(name, value);
    }
    template <typename T> void counter(const char* name, const char* help, T value) {
        gauge(name, help, value, "counter");
    }

    QByteArray take() { return std::move(out_); }

private:
    QByteArray out_;
    QByteArray labels_;
};

// Where the value begins in a sample line: after the name and its labels, whose quoted values
// may hold braces and blanks.
qsizetype valueStart(const QByteArray& line, qsizetype nameEnd) {
    qsizetype i = nameEnd;
    if (i < line.size() && line[i] == '{') {
        bool quoted = false;
        for (++i; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted && c == '\\')
                ++i;
            else if (c == '"')
                quoted = !quoted;
            else if (!quoted && c == '}')
                break;
        }
        ++i;
    }
    return i;
}

// `line` with its value 0 when it is a sample of `name`.
QByteArray zeroed(const QByteArray& line, const char* name) {
    const qsizetype length = qsizetype(std::strlen(name));
    if (!line.startsWith(name) || line.size() == length ||
        (line[length] != '{' && line[length] != ' '))
        return line;
    return line.left(valueStart(line, length)) + " 0";
}

// Puts `temp` in the place of `target` in one step. The old file is swapped out to `temp`
// and removed rather than renamed over: ext4 flushes a file renamed over another at once,
// which costs the pass a millisecond and more, where the swap costs a tenth of one.
int putInPlace(const QByteArray& temp, const QByteArray& target) {
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) ==
        0) {
        (void)::unlink(temp.constData()); // a last figures file left here goes with the next
        return 0;
    }
    // No file there yet, or a file system that cannot swap.
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    return ::rename(temp.constData(), target.constData()) == 0 ? 0 : errno;
}

// Replaces `path` whole through a temporary name that node_exporter does not read (it reads
// only *.prom). Not synced to the disk: the file is written anew every pass, and a sync
// costs the pass milliseconds; after a power cut the next pass writes it again.
Result<void> replace(const QString& path, const QByteArray& content) {
    const QString temp = path + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    // Another operator's temporary file, left by a program that died, may not be opened by
    // this one, but can be removed from the shared folder.
    if (::unlink(tempName.constData()) != 0 && errno != ENOENT)
        return Failure(
            QStringLiteral("%1: %2").arg(QFileInfo(temp).fileName(), systemError(errno)));
    const int fd =
        ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Failure(
            QStringLiteral("%1: %2").arg(QFileInfo(temp).fileName(), systemError(errno)));
    // node_exporter runs as a user of its own: the figures are for everyone to read.
    (void)::fchmod(fd, 0644); // a mode the umask kept stricter only costs the scrape
    const char* p = content.constData();
    qsizetype left = content.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        p += n;
        left -= n;
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0)
        err = putInPlace(tempName, QFile::encodeName(path));
    if (err != 0) {
        ::unlink(tempName.constData());
        return Failure(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), systemError(err)));
    }
    return Result<void>::done();
}

} // namespace

namespace FiguresFile {

QString fileName(const QString& program) {
    return program.toLower() + QStringLiteral(".prom");
}

QString path(const QString& folder, const QString& program) {
    return folder + QLatin1Char('/') + fileName(program);
}

QByteArray text(const Figures& f) {
    Exposition e(f);
    e.gauge(RunActive, "1 from the run's first supply command to the end of its ramp-down, else 0.",
            int(f.runActive));
    e.gauge("tessaline_run_start_timestamp_seconds", "When the run began, in seconds since 1970.",
            f.runStartSeconds);
    e.gauge("tessaline_last_pass_timestamp_seconds",
            "When the run's last monitoring pass ended, in seconds since 1970.", f.lastPassSeconds);
    e.gauge("tessaline_target_current_amperes", "The run's target current.", f.targetCurrent);
    e.gauge(SupplyCurrent, "The last current the supply received.", f.supplyCurrent);
    e.gauge("tessaline_shunt_voltage_volts", "The last averaged shunt voltage (DVM channel 2).",
            f.shuntVoltage);
    e.gauge("tessaline_shunt_calibrated_volts",
            "The calibrated shunt voltage: what the shunt reads at the target current.",
            f.shuntCalibrated);
    e.gauge("tessaline_current_deviation_percent",
            "The last record's percent difference of the shunt voltage from its calibrated value.",
            f.deviationPercent);
    e.gauge("tessaline_lamp_voltage_volts", "The last averaged lamp voltage (DVM channel 1).",
            f.lampVoltage);
    e.counter("tessaline_passes_total", "Monitoring passes of this run.", f.passes);
    e.counter("tessaline_passes_in_band_total",
              "Passes of this run whose shunt voltage lay inside the regulation band.",
              f.passesInBand);
    e.counter("tessaline_corrections_total", "Corrections of the current sent in this run.",
              f.corrections);
    e.counter("tessaline_corrections_refused_total",
              "Passes of this run that refused a correction that was due.", f.correctionsRefused);
    e.gauge("tessaline_serial_line_up", "0 while the serial line has failed, else 1.",
            int(f.serialLineUp));
    e.gauge("tessaline_guard_up", "0 while the run has no guard, else 1.", int(f.guardUp));
    e.gauge("tessaline_ramp_held",
            "1 while the run holds its current because its journal cannot be written, else 0.",
            int(f.rampHeld));
    e.gauge("tessaline_box_open",
            "1 while a box has stood open in the run for more than 5 minutes, else 0.",
            int(f.boxOpen));

    e.family("tessaline_events_total", "counter",
             "Lines of the event log by kind since the program started.");
    for (const QString& kind : Figures::eventKinds())
        e.sample("tessaline_events_total", f.events.value(kind), kind);
    for (auto it = f.events.cbegin(); it != f.events.cend(); ++it)
        if (!Figures::eventKinds().contains(it.key()))
            e.sample("tessaline_events_total", it.value(), it.key());

    if (f.lampStable)
        e.gauge("tessaline_lamp_stable",
                "1 while the lamp's voltage drifts no more than the station allows, else 0.",
                int(*f.lampStable));
    if (f.lampDriftPctPerMin)
        e.gauge("tessaline_lamp_voltage_drift_percent_per_minute",
                "The lamp voltage's drift over the stability window, in percent of its mean per "
                "minute.",
                *f.lampDriftPctPerMin);
    return e.take();
}

Result<void> write(const QString& folder, const Figures& figures) {
    return replace(path(folder, figures.program), text(figures));
}

Result<void> markRunEnded(const QString& path) {
    const Result<QByteArray> read = FileUtil::readAll(path);
    if (!read)
        return read.missing() ? Result<void>::done() : Result<void>(read.failure());
    QByteArray out;
    out.reserve(read.value().size());
    for (const QByteArray& line : read.value().split('\n')) {
        if (line.isEmpty())
            continue;
        out += zeroed(zeroed(line, RunActive), SupplyCurrent);
        out += '\n';
    }
    return replace(path, out);
}

} // namespace FiguresFile
