/*
 * Turns a run's journal into record-style text and back, and keeps that text as one file in the
 * program folder. encode and decode mirror each other key by key, so a field added to one needs
 * its branch in the other. Writing goes through encode and replaces the file whole; reading goes
 * through decode, which gives either a complete journal or the reason for refusing it.
 * writeAndCheck runs the whole circle and compares the texts.
 */
#include "safety/RunJournal.h"

#include "common/NumberParse.h"
#include "common/RecordStyle.h"
#include "common/Rounding.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>

namespace {

// Whole seconds: the milliseconds of a time are gone once it has been written and read.
const QString TimeFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");

// An invalid time becomes an empty text. decode takes that for FirstRecord, where it means no
// record yet, but refuses it for Start.
QString timeText(const QDateTime& t) {
    return t.isValid() ? t.toString(TimeFormat) : QString();
}

Record field(const char* key, const Field& value) {
    return {Field::ofText(QString::fromLatin1(key)), value};
}

// A single as it reads back once written with the record style's seven digits: the journal
// keeps a number so that it is the same after it has been written and read again (the supply
// was sent the same seven digits).
float asWritten(double value, bool* fits) {
    const float single = NumberText::toSingle(value, fits);
    // An infinity or NaN goes back before any text is made of it; the caller learns of it from
    // `fits` or by its own check.
    if (!std::isfinite(single))
        return single;
    // The same way through text as the file takes. The single 0.33333334 becomes the digits
    // 0.3333333, which read back as the neighbouring single 0.33333331; from then on writing and
    // reading change nothing.
    const std::optional<double> again =
        NumberText::parseNumber(RecordStyle::format({Field::ofSingle(single)}));
    return again ? NumberText::toSingle(*again) : single;
}

} // namespace

// The order of the lines is fixed and nothing but the fields goes in, so the same values give the
// same bytes, which writeAndCheck relies on. The first eight lines are written even when their
// values are empty or 0; the later ones only when they say something, and decode then leaves the
// field at its default.
QByteArray RunJournal::encode() const {
    QByteArray out;
    out += RecordStyle::encodeLine(field("Start", Field::ofText(timeText(start))));
    out += RecordStyle::encodeLine(field("FirstRecord", Field::ofText(timeText(firstRecord))));
    out += RecordStyle::encodeLine(field("Lamp", Field::ofText(lampName)));
    out += RecordStyle::encodeLine(field("RunFile", Field::ofText(runFile)));
    out += RecordStyle::encodeLine(field("Port", Field::ofDouble(port)));
    out += RecordStyle::encodeLine(
        field("CommandSet", Field::ofText(QString::fromLatin1(commandSet))));
    out += RecordStyle::encodeLine(field("TargetCurrent", Field::ofSingle(targetCurrent)));
    out += RecordStyle::encodeLine(field("LastCurrent", Field::ofSingle(lastCurrent)));
    // What an earlier version did not write is left out when it says nothing, so that
    // such a journal still reads as it did.
    if (!device.isEmpty())
        out += RecordStyle::encodeLine(field("Device", Field::ofText(device)));
    if (!dvmIdentity.isEmpty())
        out += RecordStyle::encodeLine(field("DvmIdentity", Field::ofText(dvmIdentity)));
    if (!adapterIdentity.isEmpty())
        out += RecordStyle::encodeLine(field("Adapter", Field::ofText(adapterIdentity)));
    if (calShuntVoltage != 0)
        out += RecordStyle::encodeLine(field("CalShuntVoltage", Field::ofSingle(calShuntVoltage)));
    // Set or not set decides here, not the value: a baseline of exactly 0 V is a reading and is
    // written.
    if (baselineShunt)
        out += RecordStyle::encodeLine(field("BaselineShunt", Field::ofSingle(*baselineShunt)));
    if (lastShunt)
        out += RecordStyle::encodeLine(field("LastShunt", Field::ofSingle(*lastShunt)));
    if (elapsedMs >= 0)
        out += RecordStyle::encodeLine(field("Elapsed", Field::ofDouble(elapsedMs)));
    // The key tells the two states of the record apart: "Record" makes decode set recordWritten,
    // "OwedRecord" brings back the duration alone. Both share "RecordDate", and a journal never
    // holds both keys.
    if (recordWritten) {
        out += RecordStyle::encodeLine(field("Record", Field::ofText(recordDuration)));
        out += RecordStyle::encodeLine(field(
            "RecordDate",
            Field::ofText(recordDate.isValid() ? recordDate.toString(QStringLiteral("yyyy/MM/dd"))
                                               : QString())));
        // Written only beside "Record", since decode drops a pending mark that has no record with
        // it.
        if (recordPending)
            out += RecordStyle::encodeLine(field("RecordPending", Field::ofDouble(1)));
    } else if (!recordDuration.isEmpty() && recordDate.isValid()) {
        // The record a stop could not write: what it was to say, for whoever writes it.
        out += RecordStyle::encodeLine(field("OwedRecord", Field::ofText(recordDuration)));
        out += RecordStyle::encodeLine(
            field("RecordDate", Field::ofText(recordDate.toString(QStringLiteral("yyyy/MM/dd")))));
    }
    if (!offUnconfirmed.isEmpty())
        out += RecordStyle::encodeLine(field("OffUnconfirmed", Field::ofText(offUnconfirmed)));
    if (!leftOn.isEmpty())
        out += RecordStyle::encodeLine(field("LeftOn", Field::ofText(leftOn)));
    if (ended)
        out += RecordStyle::encodeLine(field("Ended", Field::ofDouble(1)));
    if (!program.isEmpty())
        out += RecordStyle::encodeLine(field("Program", Field::ofText(program)));
    if (endLogged)
        out += RecordStyle::encodeLine(field("EndLogged", Field::ofDouble(1)));
    if (sequence != 0)
        out += RecordStyle::encodeLine(field("Sequence", Field::ofDouble(sequence)));
    return out;
}

// Reads line by line in whatever order they come; when a key comes twice, the later line
// overwrites the earlier. An unknown key is passed over as long as its text can be carried, so a
// journal with additional keys still reads.
Result<RunJournal> RunJournal::decode(const QByteArray& bytes) {
    const auto fail = [](const QString& text) { return Failure(text); };
    RunJournal j;
    bool seenStart = false, seenPort = false, seenSet = false, seenLast = false;
    for (const QString& line : RecordStyle::splitLines(bytes)) {
        if (line.trimmed().isEmpty())
            continue;
        const Record r = RecordStyle::parse(line);
        // Fields after the second are ignored. The message quotes at most 80 characters of the
        // line.
        if (r.size() < 2)
            return fail(QStringLiteral("a line without its value: %1").arg(line.left(80)));
        const QString key = r[0].toText();
        const Field& value = r[1];
        // A text the record style cannot write back (a quote inside it) would reach the lamp
        // test log or the event log as a broken record: such a journal is none.
        if (!value.isNumber() && !RecordStyle::canCarry(value.text))
            return fail(QStringLiteral("%1 holds a text no record can carry").arg(key));
        // Worked out for every line, though only the numeric keys use it. It is empty for a value
        // that is no number, which those branches must check themselves, as value_or hides it.
        const std::optional<double> number = value.toNumber();
        bool ok = true;
        if (key == QLatin1String("Start")) {
            j.start = QDateTime::fromString(value.toText(), TimeFormat);
            ok = j.start.isValid();
            seenStart = true;
        } else if (key == QLatin1String("FirstRecord")) {
            if (!value.toText().isEmpty()) {
                j.firstRecord = QDateTime::fromString(value.toText(), TimeFormat);
                ok = j.firstRecord.isValid();
            }
        } else if (key == QLatin1String("Lamp")) {
            j.lampName = value.toText();
        } else if (key == QLatin1String("RunFile")) {
            j.runFile = value.toText();
        } else if (key == QLatin1String("Port")) {
            // 3.5, 0 and 256 are all refused. The conversion to int comes after the range check,
            // because converting a double that int cannot hold is undefined.
            const double p = number.value_or(0.0);
            ok = number && p >= 1 && p <= 255 && p == std::floor(p);
            j.port = ok ? static_cast<int>(p) : 0;
            seenPort = true;
        } else if (key == QLatin1String("CommandSet")) {
            j.commandSet = value.toText().toLatin1();
            seenSet = true;
        } else if (key == QLatin1String("TargetCurrent")) {
            bool fits = false;
            j.targetCurrent = asWritten(number.value_or(0.0), &fits);
            ok = number && fits;
        } else if (key == QLatin1String("LastCurrent")) {
            // A current beyond what the lamp takes is kept as read: whoever ramps down
            // judges it. One beyond a single's range was never sent, and is not known.
            bool fits = false;
            // Unlike the other numbers this one leaves `ok` alone: an unusable current must not
            // cost the rest of the journal, which still says which port and device to ramp down.
            // It becomes NaN after the loop instead.
            j.lastCurrent = asWritten(number.value_or(0.0), &fits);
            seenLast = number && fits;
        } else if (key == QLatin1String("Device")) {
            j.device = value.toText();
        } else if (key == QLatin1String("CalShuntVoltage")) {
            // No `fits` is asked for, as the check for a finite value covers a number too large
            // for a single.
            const float v = asWritten(number.value_or(0.0), nullptr);
            ok = number && std::isfinite(v) && v >= 0;
            j.calShuntVoltage = ok ? v : 0;
        } else if (key == QLatin1String("DvmIdentity")) {
            j.dvmIdentity = value.toText();
        } else if (key == QLatin1String("Adapter")) {
            j.adapterIdentity = value.toText();
        } else if (key == QLatin1String("BaselineShunt") || key == QLatin1String("LastShunt")) {
            bool fits = false;
            const float v = asWritten(number.value_or(0.0), &fits);
            ok = number && fits && std::isfinite(v);
            (key == QLatin1String("LastShunt") ? j.lastShunt : j.baselineShunt) = v;
        } else if (key == QLatin1String("Elapsed")) {
            // The limit of 1e15 lies below 2^53, about 9e15, up to which a double holds every
            // whole number exactly, so no millisecond is lost on the way to qint64.
            const double ms = number.value_or(-1.0);
            ok = number && ms >= 0 && ms <= 1e15 && ms == std::floor(ms);
            j.elapsedMs = ok ? static_cast<qint64>(ms) : -1;
        } else if (key == QLatin1String("LeftOn")) {
            j.leftOn = value.toText();
        } else if (key == QLatin1String("Ended")) {
            // encode writes 1, but any number other than 0 counts as set; a text that is no number
            // fails the journal.
            j.ended = number.value_or(0.0) != 0;
            ok = number.has_value();
        } else if (key == QLatin1String("Record")) {
            j.recordWritten = true;
            j.recordDuration = value.toText();
        } else if (key == QLatin1String("OwedRecord")) {
            // recordWritten stays false, which is how a record still owed is told from one that
            // was written.
            j.recordDuration = value.toText();
        } else if (key == QLatin1String("RecordDate")) {
            // An empty date is what encode writes for a record without a valid one, so it is
            // accepted and recordDate stays invalid.
            if (!value.toText().isEmpty()) {
                j.recordDate = QDate::fromString(value.toText(), QStringLiteral("yyyy/MM/dd"));
                ok = j.recordDate.isValid();
            }
        } else if (key == QLatin1String("RecordPending")) {
            j.recordPending = number.value_or(0.0) != 0;
            ok = number.has_value();
        } else if (key == QLatin1String("OffUnconfirmed")) {
            j.offUnconfirmed = value.toText();
        } else if (key == QLatin1String("Program")) {
            j.program = value.toText();
        } else if (key == QLatin1String("EndLogged")) {
            j.endLogged = number.value_or(0.0) != 0;
            ok = number.has_value();
        } else if (key == QLatin1String("Sequence")) {
            // 2e9 keeps the count within a 32-bit int, which ends at 2147483647.
            const double n = number.value_or(0.0);
            ok = number && n >= 0 && n <= 2e9 && n == std::floor(n);
            j.sequence = ok ? static_cast<int>(n) : 0;
        }
        // One bad value refuses the whole journal, so values a branch stored before its check
        // never reach a caller.
        if (!ok)
            return fail(QStringLiteral("%1 holds no usable value").arg(key));
    }
    // Without these three nobody could tell which run it was or how to speak to its supply. Every
    // other key may be absent.
    if (!seenStart || !seenPort || !seenSet)
        return fail(QStringLiteral("the start, the port or the command set is missing"));
    // NaN stands for "not known"; the default 0 would claim a supply already at zero. Check with
    // std::isnan: a journal holding NaN is unequal even to itself under operator==.
    if (!seenLast)
        j.lastCurrent = std::numeric_limits<float>::quiet_NaN();
    // A record about to be written is one that has no date, lamp and duration to look for.
    if (!j.recordWritten)
        j.recordPending = false;
    return j;
}

QString RunJournal::path(const QString& programFolder) {
    return QDir(programFolder).filePath(QString::fromLatin1(FileName));
}

Result<RunJournal> RunJournal::read(const QString& programFolder) {
    const Result<QByteArray> bytes = FileUtil::readAll(path(programFolder));
    // The failure is handed on as it came, so that a caller can still tell a missing file from an
    // unreadable one.
    if (!bytes)
        return bytes.failure();
    return decode(bytes.value());
}

Result<void> RunJournal::write(const QString& programFolder) const {
    return FileUtil::replaceWhole(path(programFolder), encode());
}

// Checks in three stages: the file holds the bytes sent, decode accepts them, and what it decoded
// encodes to the same text. Each failure names its stage. The new file is already in place when a
// later stage fails; the earlier journal is not brought back.
Result<void> RunJournal::writeAndCheck(const QString& programFolder) const {
    const QByteArray text = encode();
    if (const Result<void> written = FileUtil::replaceWhole(path(programFolder), text); !written)
        return written;
    const Result<QByteArray> back = FileUtil::readAll(path(programFolder));
    if (!back)
        return Failure(QStringLiteral("it could not be read back: ") + back.why());
    if (back.value() != text)
        return Failure(QStringLiteral("it did not read back as it was written"));
    const Result<RunJournal> decoded = decode(back.value());
    if (!decoded)
        return Failure(QStringLiteral("its own reader refuses it: ") + decoded.why());
    // Catches a value the reader accepts but changes. Texts are compared, not journals: a start at
    // 12:00:00.250 is written as 12:00:00, so the decoded journal differs from this one although
    // nothing went wrong.
    if (decoded->encode() != text)
        return Failure(QStringLiteral("it does not read back to what was written"));
    return Result<void>::done();
}

Result<void> RunJournal::remove(const QString& programFolder) {
    QFile file(path(programFolder));
    // No file counts as done, so removing twice does no harm.
    if (!file.exists() || file.remove())
        return Result<void>::done();
    return Failure(file.errorString());
}
