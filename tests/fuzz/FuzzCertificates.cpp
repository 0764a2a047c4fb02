// Certificates.ini's reader on any text: what it keeps of a section must be figures a budget
// can use, and what it leaves out it names by a line the file has.
#include "FuzzCheck.h"
#include "record/Certificates.h"

#include <QByteArray>
#include <QRegularExpression>

#include <cmath>
#include <cstddef>
#include <cstdint>

// Each run fills a new Certificates, so no entry carries over from one input to the next. A broken
// property aborts inside FUZZ_CHECK; reaching the return means that all the checks held.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Certificates book;
    book.add(QStringLiteral("C.ini"), text);
    for (const ShuntCertificate& s : book.shunts) {
        // Finiteness is tested as well because an infinity would pass the comparison with 0.
        FUZZ_CHECK(std::isfinite(s.resistanceOhm) && s.resistanceOhm > 0,
                   "a shunt kept with no usable resistance");
        FUZZ_CHECK(s.calibrated.isValid(), "a shunt kept without its date");
        // This figure and the next two are optional: a missing one passes, a kept one must be
        // usable. An uncertainty of 0 is allowed, a coverage factor of 0 is not.
        FUZZ_CHECK(!s.expandedUncertaintyOhm || *s.expandedUncertaintyOhm >= 0,
                   "a negative uncertainty kept");
        FUZZ_CHECK(!s.coverageK || *s.coverageK > 0, "a coverage factor of 0 or less kept");
        FUZZ_CHECK(!s.intervalMonths || *s.intervalMonths > 0, "an interval of no months kept");
    }
    for (const DvmCertificate& d : book.dvms) {
        FUZZ_CHECK(d.calibrated.isValid(), "a DVM kept without its date");
        FUZZ_CHECK(!d.rangeV || (std::isfinite(*d.rangeV) && *d.rangeV > 0),
                   "a range of 0 or less kept");
        // Compares addresses, not contents, so a lookup that returned another entry with the same
        // identification would fail here.
        FUZZ_CHECK(book.dvmFor(d.identification) == &d, "a DVM not found by its own name");
    }
    if (book.environment)
        FUZZ_CHECK(!book.environment->temperatureLimitsC ||
                       *book.environment->temperatureLimitsC >= 0,
                   "negative temperature limits kept");
    // One more than the line feeds: an empty text counts as 1 line, and a text ending in a line
    // feed has an empty last one.
    const qsizetype lines = text.count('\n') + 1;
    static const QRegularExpression where(QStringLiteral("^C\\.ini:(\\d+): "));
    for (const QString& p : book.problems) {
        const QRegularExpressionMatch m = where.match(p);
        FUZZ_CHECK(m.hasMatch(), "a problem that names no line: " + p);
        // A number too long for a long long converts to 0, which the lower bound then refuses.
        const qsizetype line = m.captured(1).toLongLong();
        FUZZ_CHECK(line >= 1 && line <= lines, "a problem that names a line the file has not");
    }
    return 0;
}
