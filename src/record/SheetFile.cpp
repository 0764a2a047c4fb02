/*
 * Turns a Sheet into JSON text and back, and reads and writes it as a file. Encoding goes through
 * quoted(), Members and addList(), which append to one growing buffer; decoding goes through Qt's
 * parser, with Reader, count() and pointFrom() checking what the text holds. The key names are
 * spelled out separately in addRun() and in startFrom() and decode(), so a key changed on one side
 * must be changed on the other. points() gathers the hashes of a sheet into the sorted list that a
 * check of the run file walks through.
 */
#include "record/SheetFile.h"

#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "record/RegularFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// The sheet is written by hand, its keys in the order a reader goes through a run, and at a
// cost that grows with what was added: a sheet is written again at every 100th line of a run
// of any length.
QByteArray quoted(const QString& text) {
    // Escaped as text first and made UTF-8 once, so that a character beyond the first 65536
    // (a pair of surrogates) stays whole; a surrogate without its pair, which UTF-8 cannot
    // hold, is escaped as JSON writes it.
    QString out = QStringLiteral("\"");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        const bool pair =
            c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair) {
            out += c;
            // The low half is taken here too, so the loop does not meet it again and escape it as
            // a lone surrogate.
            out += text[++i];
        } else if (u == '"' || u == '\\') {
            out += u'\\';
            out += c;
        } else if (u == '\n') {
            out += QStringLiteral("\\n");
        } else if (u == '\r') {
            out += QStringLiteral("\\r");
        } else if (u == '\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7f || c.isSurrogate()) {
            out += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += u'"';
    return out.toUtf8();
}

QByteArray textOrNull(const QString& text) {
    // Reader::text() gives an empty string for null, so an empty text survives the way to the file
    // and back.
    return text.isEmpty() ? QByteArray("null") : quoted(text);
}

QByteArray number(double v) {
    // The fewest digits that still read back as the same double: 0.1 stays 0.1.
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

// A single as the files write it (8, 0.8), not as the double it widens to.
QByteArray single(float v) {
    return NumberText::plainSingle(v).toLatin1();
}

QByteArray flag(bool b) {
    return b ? "true" : "false";
}

// A missing point is written as null, which pointFrom() reads back as an empty optional and not as
// a failure.
void addPoint(QByteArray& out, const std::optional<HashChain::Point>& p) {
    if (!p) {
        out += "null";
        return;
    }
    out += "{\"line\": ";
    out += QByteArray::number(p->line);
    out += ", \"bytes\": ";
    out += QByteArray::number(p->bytes);
    out += ", \"sha256\": \"";
    out += p->sha256;
    out += "\"}";
}

// An object's members, one a line, `indent` blanks in, written straight into `out`.
class Members {
public:
    // The opening brace is written at once, so close() must follow, or the JSON stays unfinished.
    // `out` is held by reference and must outlive this object.
    Members(QByteArray& out, int indent) : out_(out), indent_(indent) { out_ += '{'; }
    // Returns the buffer just after the colon, so that a nested list or point can be written in
    // place. The caller must append exactly one value before the next key() or close().
    QByteArray& key(const char* name) {
        // The comma goes before each member but the first, so none trails after the last one,
        // which JSON would refuse.
        out_ += first_ ? "\n" : ",\n";
        first_ = false;
        out_.append(indent_, ' ');
        out_ += '"';
        out_ += name;
        out_ += "\": ";
        return out_;
    }
    Members& add(const char* name, const QByteArray& value) {
        key(name) += value;
        return *this;
    }
    void close() {
        out_ += '\n';
        // The closing brace stands two blanks left of the members: with an indent of 6 it lands at
        // 4, where addList() starts its items.
        out_.append(std::max(0, indent_ - 2), ' ');
        out_ += '}';
    }

private:
    QByteArray& out_;
    int indent_;
    bool first_ = true;
};

// Writes one run in a fixed order of keys; members whose value may be lacking are written as null
// rather than left out.
void addRun(QByteArray& out, const SheetRun& run) {
    const RunSheetStart& s = run.start;
    Members m(out, 6);
    m.add("program", quoted(s.program))
        .add("release", quoted(s.release))
        .add("build_version", quoted(s.buildVersion))
        .add("build_date", quoted(s.buildDate))
        .add("station", quoted(s.station))
        .add("operator_login", quoted(s.operatorLogin))
        .add("operator_name", textOrNull(s.operatorName))
        .add("lamp", quoted(s.lamp))
        .add("instrument_number", textOrNull(s.instrumentNumber))
        .add("target_current_a", single(s.targetCurrent))
        .add("cal_shunt_voltage_v", single(s.calShuntVoltage))
        .add("shunt_name", quoted(s.shuntName))
        .add("shunt_resistance_ohm", quoted(s.shuntResistance))
        .add("port", QByteArray::number(s.port))
        .add("device", quoted(s.device))
        .add("dvm_identification", quoted(s.dvmIdentification))
        .add("adapter_serial_number", textOrNull(s.adapter.serialNumber))
        .add("adapter_vendor_id", textOrNull(s.adapter.vendorId))
        .add("adapter_product_id", textOrNull(s.adapter.productId))
        .add("adapter_by_id", textOrNull(s.adapter.byIdPath))
        .add("stable_window_min", number(s.stableWindowMinutes))
        .add("stable_drift_pct_per_min", number(s.stableDriftPctPerMinute))
        .add("metrics_folder", textOrNull(s.metricsFolder))
        .add("event_command", textOrNull(s.eventCommand))
        .add("start", textOrNull(timeWithOffset(s.start)))
        .add("first_line", QByteArray::number(run.firstLine));
    addPoint(m.key("file_at_start"), run.atStart);
    // A run without an end gets null in all three members. For a run that has one, "ended_by" is
    // written as a string even when empty, and decode() goes by that member to tell whether the
    // run ended; "end" can be null for an invalid time.
    m.add("end", run.end ? textOrNull(timeWithOffset(run.end->at)) : "null")
        .add("ended_by", run.end ? quoted(run.end->how) : "null")
        .add("lamp_test_log_record_written",
             run.end ? flag(run.end->lampTestLogRecordWritten) : "null");
    addPoint(m.key("file_at_end"), run.atEnd);
    m.add("completed_by", textOrNull(run.completedBy));
    m.close();
}

// A list, one item a line, each written into `out` by `item`.
template <typename T, typename Item>
void addList(QByteArray& out, const QList<T>& items, Item item) {
    // An empty list is written on one line, without the line breaks put around items.
    if (items.isEmpty()) {
        out += "[]";
        return;
    }
    out += '[';
    for (qsizetype i = 0; i < items.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        item(out, items[i]);
    }
    out += "\n  ]";
}

// Reads members of one JSON object leniently: a key that is absent or of another type gives an
// empty text, the fallback number or false, never a failure. Where a wrong value must be noticed,
// value() hands out the raw one for count() or pointFrom() to judge.
class Reader {
public:
    explicit Reader(const QJsonObject& o) : o_(o) {}
    QString text(const char* key) const { return o_.value(QLatin1String(key)).toString(); }
    double number(const char* key, double fallback = 0) const {
        return o_.value(QLatin1String(key)).toDouble(fallback);
    }
    bool flag(const char* key) const { return o_.value(QLatin1String(key)).toBool(); }
    // ISODate takes in the offset that timeWithOffset() writes; a null or absent time ends as an
    // invalid QDateTime.
    QDateTime time(const char* key) const { return QDateTime::fromString(text(key), Qt::ISODate); }
    QJsonValue value(const char* key) const { return o_.value(QLatin1String(key)); }

private:
    QJsonObject o_;
};

// A count the sheet holds (a line, bytes, a port): a whole number from 0 to 2^53, which a JSON
// number holds exactly; none for anything else, which no sheet of ours ever held.
std::optional<qint64> count(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The range is tested in the negative so that a NaN is refused too, and before the cast, which
    // is undefined for values that do not fit. 12.5 is refused because its floor is 12.
    if (!(d >= 0 && d <= 9007199254740992.0) || d != std::floor(d))
        return std::nullopt;
    return static_cast<qint64>(d);
}

// A current or a voltage as a single; 0 for what a single cannot hold.
float singleOf(double v) {
    // The bound lies just under the largest finite float, since converting a double outside that
    // range is undefined: 1e39 gives 0.
    return std::isfinite(v) && std::abs(v) <= 3.4e38 ? static_cast<float>(v) : 0.0f;
}

// The answer has two levels: a failure for a point that is damaged, and a success holding an empty
// optional where the sheet has null or no such key. Callers must test both before using the point.
Result<std::optional<HashChain::Point>> pointFrom(const QJsonValue& v) {
    if (v.isNull() || v.isUndefined())
        return std::optional<HashChain::Point>();
    const QJsonObject o = v.toObject();
    const std::optional<qint64> line = count(o.value(QLatin1String("line")));
    const std::optional<qint64> bytes = count(o.value(QLatin1String("bytes")));
    const QByteArray sha = o.value(QLatin1String("sha256")).toString().toLatin1();
    // Exactly 64 digits, with a to f in lower case only: a hash in upper case makes the point a
    // failure.
    const bool hex = sha.size() == 64 && std::all_of(sha.begin(), sha.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    if (!line || !bytes || !hex)
        return Failure(QStringLiteral("a point of the file holds no line, bytes and SHA-256"));
    return std::optional<HashChain::Point>(HashChain::Point{*line, *bytes, sha});
}

// The reading side of addRun() for what is known at a run's start. Missing keys do not fail; they
// leave empty texts, zeros or the defaults below.
RunSheetStart startFrom(const Reader& r) {
    RunSheetStart s;
    s.program = r.text("program");
    s.release = r.text("release");
    s.buildVersion = r.text("build_version");
    s.buildDate = r.text("build_date");
    s.station = r.text("station");
    s.operatorLogin = r.text("operator_login");
    s.operatorName = r.text("operator_name");
    s.lamp = r.text("lamp");
    s.instrumentNumber = r.text("instrument_number");
    s.targetCurrent = singleOf(r.number("target_current_a"));
    s.calShuntVoltage = singleOf(r.number("cal_shunt_voltage_v"));
    s.shuntName = r.text("shunt_name");
    s.shuntResistance = r.text("shunt_resistance_ohm");
    const qint64 port = count(r.value("port")).value_or(0);
    // A port above 255 becomes 0, as does one that is no count at all: 300 gives 0. The test comes
    // before the narrowing to int.
    s.port = port <= 255 ? static_cast<int>(port) : 0;
    s.device = r.text("device");
    s.dvmIdentification = r.text("dvm_identification");
    s.adapter.serialNumber = r.text("adapter_serial_number");
    s.adapter.vendorId = r.text("adapter_vendor_id");
    s.adapter.productId = r.text("adapter_product_id");
    s.adapter.byIdPath = r.text("adapter_by_id");
    // The fallback is the field's own initial value, so a sheet without this key keeps the default
    // of RunSheetStart.
    s.stableWindowMinutes = r.number("stable_window_min", s.stableWindowMinutes);
    s.stableDriftPctPerMinute = r.number("stable_drift_pct_per_min", s.stableDriftPctPerMinute);
    s.metricsFolder = r.text("metrics_folder");
    s.eventCommand = r.text("event_command");
    s.start = r.time("start");
    return s;
}

} // namespace

QString timeWithOffset(const QDateTime& at) {
    // An invalid time gives an empty text, which textOrNull() turns into null on the sheet.
    if (!at.isValid())
        return {};
    const int offset = at.offsetFromUtc();
    // The sign is dropped here and written separately, so hours and minutes both come out
    // positive: an offset of -12600 seconds is 210 minutes, 210 / 60 = 3 and 210 % 60 = 30,
    // written as -03:30.
    const int minutes = std::abs(offset) / 60;
    return at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(QLatin1Char(offset < 0 ? '-' : '+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString Sheet::pathFor(const QString& runFilePath) {
    return runFilePath + QLatin1String(Suffix);
}

// Gathers the milestones and the start and end points of every run. SheetCheck::walk() hashes the
// file in one pass and relies on the ascending order of bytes made here.
QList<HashChain::Point> Sheet::points() const {
    QList<HashChain::Point> all = milestones;
    for (const SheetRun& run : runs)
        for (const auto& p : {run.atStart, run.atEnd})
            if (p)
                all.append(*p);
    // The hash breaks ties so that equal points come to stand side by side, which std::unique
    // needs. Two points of the same size with different hashes both stay, and the file can match
    // at most one of them.
    std::sort(all.begin(), all.end(), [](const HashChain::Point& a, const HashChain::Point& b) {
        return a.bytes != b.bytes ? a.bytes < b.bytes : a.sha256 < b.sha256;
    });
    // The same point can be held twice, as when a run ends at a milestone or a new run starts
    // where the last one ended.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// Builds the whole text in memory; addList() calls addRun() for each run, and the indents of 2 and
// 6 given to Members fit the 4 blanks addList() puts before an item.
QByteArray Sheet::encode() const {
    QByteArray out;
    // About what a point and a run take, so that the text grows in place.
    out.reserve(2048 * (runs.size() + 1) + 110 * milestones.size());
    Members top(out, 2);
    top.add("format", quoted(QString::fromLatin1(Format)))
        .add("run_file", quoted(runFile))
        .add("hash", quoted(QStringLiteral("SHA-256")));
    addList(top.key("runs"), runs, addRun);
    addList(top.key("notes"), notes, [](QByteArray& o, const QString& n) { o += quoted(n); });
    addList(top.key("every_100th_line"), milestones,
            [](QByteArray& o, const HashChain::Point& p) { addPoint(o, p); });
    top.close();
    out += '\n';
    return out;
}

// One damaged point refuses the whole sheet, since the file could not be checked against it; other
// members that are missing or of the wrong type fall back to defaults.
Result<Sheet> Sheet::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return Failure(
            QStringLiteral("no JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset));
    const QJsonObject top = doc.object();
    // A document that is an array has an empty object here, so it fails this test as well.
    if (top.value(QLatin1String("format")).toString() != QLatin1String(Format))
        return Failure(QStringLiteral("not a run sheet of this format"));
    Sheet sheet;
    sheet.runFile = top.value(QLatin1String("run_file")).toString();
    for (const auto& v : top.value(QLatin1String("runs")).toArray()) {
        const Reader r(v.toObject());
        SheetRun run;
        run.start = startFrom(r);
        run.firstLine = count(r.value("first_line")).value_or(0);
        const auto atStart = pointFrom(r.value("file_at_start"));
        const auto atEnd = pointFrom(r.value("file_at_end"));
        if (!atStart || !atEnd)
            return Failure(!atStart ? atStart.why() : atEnd.why());
        run.atStart = *atStart;
        run.atEnd = *atEnd;
        // An end is taken from "ended_by" alone: an unreadable "end" still leaves the run ended,
        // with an invalid time.
        if (!r.value("ended_by").isNull() && !r.value("ended_by").isUndefined())
            run.end = RunSheetEnd{r.time("end"), r.text("ended_by"),
                                  r.flag("lamp_test_log_record_written")};
        run.completedBy = r.text("completed_by");
        sheet.runs.append(run);
    }
    for (const auto& v : top.value(QLatin1String("every_100th_line")).toArray()) {
        const auto p = pointFrom(v);
        // A null is allowed for a run's start or end but not in this list, so the empty optional
        // is a failure here.
        if (!p || !*p)
            return Failure(p ? QStringLiteral("a point of the file is empty") : p.why());
        sheet.milestones.append(**p);
    }
    for (const auto& v : top.value(QLatin1String("notes")).toArray())
        sheet.notes.append(v.toString());
    return sheet;
}

Result<Sheet> Sheet::read(const QString& path) {
    const Result<RegularFile::Content> file = RegularFile::read(path);
    // Missing is kept apart from other failures because callers act on it: RunSheet::begin()
    // starts a new sheet without a note, and SheetCheck::verify() answers NoSheet.
    if (!file)
        return file.missing() ? Failure::missing(QStringLiteral("no sheet")) : file.failure();
    return decode(file->bytes);
}

Result<void> Sheet::write(const QString& path) const {
    // Each call writes the full sheet again, not just what was added since the last one.
    return FileUtil::replaceWhole(path, encode());
}
