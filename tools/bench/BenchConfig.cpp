/*
 * Turns fault texts such as "late-reading=3,5" into fields of a bench configuration, and settles
 * which command set the supply speaks. applyFault() splits the text at the first '=', has a small
 * parser check the value and works on a copy, which replaces the caller's configuration only at
 * the end. faultHelp() lists the same names by hand, so a fault added to one has to be added to
 * the other.
 */
#include "bench/BenchConfig.h"

#include <QRegularExpression>

#include <QStringList>

#include <cmath>

// BenchModel reads the supply's commands by this result. With release Current and otherSupply set
// it is Classic, so "PC 7.9" matches no command there and the current stays as it was.
BenchConfig::Release BenchConfig::supplyRelease() const {
    if (!otherSupply)
        return release;
    return release == Release::Current ? Release::Classic : Release::Current;
}

namespace {

// Spaces around the number are allowed; an empty text, "0", "-2" or a number too large for int
// fails and leaves *out alone.
bool positiveInt(const QString& text, int* out) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < 1)
        return false;
    *out = v;
    return true;
}

// Seconds since the bench started, as whole milliseconds.
bool benchTime(const QString& text, qint64* ms) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 1e9)
        return false;
    *ms = static_cast<qint64>(std::llround(seconds * 1000));
    return true;
}

bool readingList(const QString& text, std::set<int>* out) {
    // Collected apart first, so that "3,x" adds nothing to *out. An empty text splits into one
    // empty part and fails too.
    std::set<int> numbers;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString& part : parts) {
        int n = 0;
        if (!positiveInt(part, &n))
            return false;
        numbers.insert(n);
    }
    // Adds to what is there, so the same fault given twice builds up: "3,5" and then "5,8" leave
    // 3, 5 and 8.
    out->insert(numbers.begin(), numbers.end());
    return true;
}

} // namespace

Result<void> applyFault(BenchConfig& config, const QString& nameEqValue) {
    // Only the first '=' separates; a further one stays in the value, for the value's own check to
    // judge.
    const qsizetype eq = nameEqValue.indexOf(QLatin1Char('='));
    const QString name = (eq < 0 ? nameEqValue : nameEqValue.left(eq)).trimmed();
    const QString value = eq < 0 ? QString() : nameEqValue.mid(eq + 1);
    // Kept apart from an empty value, so that "dvm-silent=" is refused although nothing follows
    // the '='.
    const bool hasValue = eq >= 0;
    auto fail = [&](const QString& why) {
        return Failure(QStringLiteral("fault \"%1\": %2").arg(nameEqValue, why));
    };

    // Every branch below writes to this copy. A failure can then return from anywhere, even with a
    // value half taken over, and the caller's config is untouched.
    BenchConfig changed = config;
    if (name == QLatin1String("dvm-silent") || name == QLatin1String("other-supply") ||
        name == QLatin1String("ignore-ramp-down")) {
        if (hasValue)
            return fail(QStringLiteral("takes no value"));
        (name == QLatin1String("dvm-silent")     ? changed.dvmSilent
         : name == QLatin1String("other-supply") ? changed.otherSupply
                                                 : changed.ignoreRampDown) = true;
    } else if (name == QLatin1String("idn-from-try")) {
        // With 3, the first two "*IDN?" stay unanswered and the third gets a reply. Given again,
        // the later number replaces the earlier one.
        if (!positiveInt(value, &changed.idnFromTry))
            return fail(QStringLiteral("needs a try number of 1 or more"));
    } else if (name == QLatin1String("empty-reading") || name == QLatin1String("garbage-reading") ||
               name == QLatin1String("late-reading")) {
        // Points into the copy, not into config, so the new numbers too take effect only at the
        // end.
        std::set<int>* target = name == QLatin1String("empty-reading") ? &changed.emptyReadings
                                : name == QLatin1String("garbage-reading")
                                    ? &changed.garbageReadings
                                    : &changed.lateReadings;
        if (!readingList(value, target))
            return fail(QStringLiteral("needs reading numbers of 1 or more, separated by commas"));
    } else if (name == QLatin1String("dvm-serial")) {
        // A serial number the DVM's reply can carry: no comma, no line end.
        if (value.isEmpty() || value.size() > 32 ||
            value.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]"))))
            return fail(QStringLiteral("needs a serial number of letters, digits, '.', '_' or "
                                       "'-', up to 32 of them"));
        // The value is not trimmed, so a space around it fails the pattern above.
        changed.dvmSerial = value;
    } else if (name == QLatin1String("dead-after")) {
        // One time only: a second "dead-after" overwrites the first, unlike "vanish", which adds
        // to a list.
        if (!benchTime(value, &changed.deadAfterMs))
            return fail(QStringLiteral("needs a time in seconds, 0 or more"));
    } else if (name == QLatin1String("supply-off")) {
        if (!benchTime(value, &changed.supplyOffAtMs))
            return fail(QStringLiteral("needs a time in seconds, 0 or more"));
    } else if (name == QLatin1String("vanish")) {
        const QStringList times = value.split(QLatin1Char(','));
        BenchConfig::Vanishing v{};
        // The count is checked first because times[0] and times[1] are read right after it.
        // "10,25.5" gives 10000 and 25500 ms: the device is gone from 10000 on and back at exactly
        // 25500. Equal times are refused, as they would leave no time away.
        if (times.size() < 2 || times.size() > 3 || !benchTime(times[0], &v.fromMs) ||
            !benchTime(times[1], &v.untilMs) || v.untilMs <= v.fromMs)
            return fail(QStringLiteral("needs two times in seconds, 0 or more, the second later "
                                       "than the first, and perhaps a serial number"));
        if (times.size() == 3) {
            // A throwaway configuration runs the serial through the "dvm-serial" branch, so both
            // faults keep one rule. "10,20," has an empty third part and is refused there.
            BenchConfig probe;
            if (!applyFault(probe, QStringLiteral("dvm-serial=") + times[2]))
                return fail(QStringLiteral("needs a serial number of letters, digits, '.', '_' "
                                           "or '-', up to 32 of them"));
            v.serialAfter = times[2];
        }
        // Kept in the order given, not sorted by time. BenchModel::identification() takes the
        // serial from the last entry in the list that has ended and names one, so with several
        // serials the order of the faults matters.
        changed.vanishings.push_back(v);
    } else {
        return fail(QStringLiteral("no such fault"));
    }
    // Reached only when a branch has accepted the whole text.
    config = changed;
    return {};
}

QString faultHelp() {
    return QStringLiteral(
        "    dvm-silent              the DVM never answers\n"
        "    dvm-serial=TEXT         the DVM gives this serial number in its reply to\n"
        "                            \"*IDN?\" (0 unless set): another stand's DVM\n"
        "    idn-from-try=K          the DVM answers \"*IDN?\" only from the K-th one on\n"
        "    empty-reading=N[,N]     the N-th \"READ?\" gets no reply at all\n"
        "    garbage-reading=N[,N]   the N-th \"READ?\" gets line noise, not a number\n"
        "    late-reading=N[,N]      the N-th \"READ?\" is answered only after the program\n"
        "                            has read, so the reply waits in front of the next\n"
        "    other-supply            the supply speaks the other release's command set\n"
        "                            and ignores ours\n"
        "    ignore-ramp-down        the supply takes the commands but no lower current,\n"
        "                            nor a voltage of 0 while it drives current\n"
        "    dead-after=SECONDS      the line dies then, as with a pulled cable: reads\n"
        "                            and writes fail and the port is gone\n"
        "    supply-off=SECONDS      the supply's output is switched off at its front\n"
        "                            panel then, and stays off: the lamp goes dark\n"
        "    vanish=FROM,UNTIL[,SERIAL]\n"
        "                            the device drops out at FROM seconds, as a USB\n"
        "                            adapter does, and comes back at UNTIL as a new\n"
        "                            device under the same name: the port open at FROM\n"
        "                            stays dead, opens fail until UNTIL and work from\n"
        "                            then on; what is sent meanwhile is lost; with\n"
        "                            SERIAL another stand's device comes back, its DVM\n"
        "                            giving that serial number; may be given more than\n"
        "                            once\n"
        "    Readings and tries are counted from 1 since the bench started; times are\n"
        "    seconds since it started.\n");
}
