#include "station/FiguresFile.h"

#include "station/SystemNames.h"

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

    // `label` (kind, reason) with `labelValue` after the program's and the lamp's.
    template <typename T>
    void sample(const char* name, T value, const char* label = nullptr,
                const QString& labelValue = {}) {
        out_ += name;
        out_ += '{';
        out_ += labels_;
        if (label) {
            out_ += ',';
            out_ += label;
            out_ += "=\"";
            appendEscaped(out_, labelValue);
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

// Puts `temp` in the place of `target` in one step, both in the folder `dir`. The old file is
// swapped out to `temp` and removed rather than renamed over: ext4 flushes a file renamed over
// another at once, which costs the pass a millisecond and more, where the swap costs a tenth of
// one. Neither ever opens what stands under the target's name.
int putInPlace(int dir, const QByteArray& temp, const QByteArray& target) {
    if (::renameat2(dir, temp.constData(), dir, target.constData(), RENAME_EXCHANGE) == 0) {
        (void)::unlinkat(dir, temp.constData(), 0); // a last figures file left goes with the next
        return 0;
    }
    // No file there yet, or a file system that cannot swap.
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    return ::renameat(dir, temp.constData(), dir, target.constData()) == 0 ? 0 : errno;
}

// The folder the figures go in, opened without following a link, and only when nobody but
// this user (or root, who owns it) can put files in it: node_exporter publishes whatever
// lies there.
Result<int> openFolder(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    const int dir = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        struct stat st {};
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(name.constData(), &st) == 0 &&
            S_ISLNK(st.st_mode))
            return Failure(QStringLiteral("%1 is a link, which is not followed here").arg(folder));
        return Failure(QStringLiteral("%1: %2").arg(folder, SystemNames::error(err)));
    }
    struct stat st {};
    QString why;
    if (::fstat(dir, &st) != 0)
        why = SystemNames::error(errno);
    else if (st.st_uid != 0 && st.st_uid != ::geteuid())
        why = QStringLiteral("it belongs to another user");
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        why = QStringLiteral("others may write in it");
    if (why.isEmpty())
        return dir;
    ::close(dir);
    return Failure(QStringLiteral("%1: %2").arg(folder, why));
}

// Replaces `name` in `folder` whole through a temporary name that node_exporter does not read
// (it reads only *.prom). Not synced to the disk: the file is written anew every pass, and a
// sync costs the pass milliseconds; after a power cut the next write puts it back.
Result<void> replace(const QString& folder, const QString& name, const QByteArray& content) {
    const Result<int> opened = openFolder(folder);
    if (!opened)
        return opened.failure();
    const int dir = *opened;
    const QByteArray target = QFile::encodeName(name);
    const QByteArray temp = target + ".tmp";
    const auto failed = [&](const QByteArray& what, int err) {
        ::close(dir);
        return Failure(
            QStringLiteral("%1: %2").arg(QFile::decodeName(what), SystemNames::error(err)));
    };
    // What a program of this user that died while writing left behind.
    if (::unlinkat(dir, temp.constData(), 0) != 0 && errno != ENOENT)
        return failed(temp, errno);
    const int fd =
        ::openat(dir, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return failed(temp, errno);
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
        err = putInPlace(dir, temp, target);
    if (err != 0) {
        ::unlinkat(dir, temp.constData(), 0);
        return failed(target, err);
    }
    ::close(dir);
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
    e.gauge("tessaline_figures_written_timestamp_seconds",
            "When this file was written, in seconds since 1970 by the stand's clock; it is "
            "written at least every 30 s while the program runs.",
            f.writtenSeconds);
    e.gauge(RunActive, "1 from the run's first supply command to the end of its ramp-down, else 0.",
            int(f.runActive));
    e.gauge("tessaline_run_start_timestamp_seconds", "When the run began, in seconds since 1970.",
            f.runStartSeconds);
    // A file rebuilt from the run's journal knows none of its passes and leaves them out.
    const bool passes = f.passesKnown;
    if (passes)
        e.gauge("tessaline_last_pass_timestamp_seconds",
                "When the run's last monitoring pass ended, in seconds since 1970.",
                f.lastPassSeconds);
    e.gauge("tessaline_target_current_amperes", "The run's target current.", f.targetCurrent);
    e.gauge("tessaline_supply_current_amperes", "The last current the supply received.",
            f.supplyCurrent);
    if (passes)
        e.gauge("tessaline_shunt_voltage_volts", "The last averaged shunt voltage (DVM channel 2).",
                f.shuntVoltage);
    e.gauge("tessaline_shunt_calibrated_volts",
            "The calibrated shunt voltage: what the shunt reads at the target current.",
            f.shuntCalibrated);
    if (passes) {
        e.gauge("tessaline_current_deviation_percent",
                "The last record's percent difference of the shunt voltage from its calibrated "
                "value.",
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
                  "Passes of this run that refused a correction that was due.",
                  f.correctionsRefused);
    }
    e.gauge("tessaline_serial_line_up", "0 while the serial line has failed, else 1.",
            int(f.serialLineUp));
    e.gauge("tessaline_guard_up", "0 while the run has no guard, else 1.", int(f.guardUp));
    e.gauge("tessaline_ramp_held",
            "1 while the run holds its current because its journal cannot be written, else 0.",
            int(f.rampHeld));
    e.gauge("tessaline_box_open",
            "1 while a box has stood open in the run for more than 5 minutes, else 0.",
            int(f.boxOpen));
    e.gauge("tessaline_records_failing",
            "1 while the run's last record could not be written (none written since), else 0.",
            int(f.recordsFailing));
    e.gauge("tessaline_event_command_refused",
            "1 while the event command Station.ini names is refused and not run, else 0.",
            int(f.eventCommandRefused));

    e.family("tessaline_events_total", "counter",
             "Lines of the event log by kind since the program started.");
    // Every kind, even before its first event, so that a rule sees each one rise from 0.
    for (const EventKindName& kind : EventKindNames)
        e.sample("tessaline_events_total", f.events.value(kind.kind), "kind",
                 eventKindName(kind.kind));

    e.family("tessaline_last_run_end_reason", "gauge",
             "1 for how the last run ended, 0 for the other ways; all 0 before any run ended.");
    for (const RunEnd how : Figures::runEnds())
        e.sample("tessaline_last_run_end_reason", int(f.lastRunEnd && f.lastRunEnd->how == how),
                 "reason", Figures::runEndName(how));
    e.gauge("tessaline_last_run_end_timestamp_seconds",
            "When the last run ended, in seconds since 1970; 0 before any run ended.",
            f.lastRunEnd ? f.lastRunEnd->atSeconds : qint64(0));

    if (f.lampStable)
        e.gauge("tessaline_lamp_stable",
                "1 while the lamp's voltage drifts no more than the station allows, else 0.",
                int(*f.lampStable));
    if (f.lampDriftPctPerMin)
        e.gauge("tessaline_lamp_voltage_drift_percent_per_minute",
                "The lamp voltage's drift over the stability window, in percent of its mean per "
                "minute.",
                *f.lampDriftPctPerMin);
    if (f.lampLit)
        e.gauge("tessaline_lamp_lit", "1 while the lamp is lit, 0 once it went dark in a run.",
                int(*f.lampLit));
    return e.take();
}

Result<void> write(const QString& folder, const Figures& figures) {
    return replace(folder, fileName(figures.program), text(figures));
}

} // namespace FiguresFile
