/*
 * Turns the text of up to two certificate files into checked records, looked up by shunt name or
 * DVM identification. Each file passes through three steps: sectionsOf splits it into sections of
 * raw entries, markRepeats flags headers given twice, and shuntOf, dvmOf or environmentOf converts
 * the entries through a Figures object. Problems gather on the section they concern, and one is
 * enough to keep that section out of the book. The system's file is added before the local one, so
 * that a good local section replaces its namesake.
 */
#include "record/Certificates.h"

#include "common/FileUtil.h"
#include "common/NumberParse.h"
#include "record/RegularFile.h"

#include <QFileInfo>
#include <QList>
#include <QMap>

#include <cmath>
#include <functional>

namespace {

// One key=value line: both sides are trimmed, the value has lost its outer quotes, and the line
// counts from 1 for use in messages.
struct Entry {
    QString key;
    QString value;
    int line = 0;
};

// A section as written, before its figures are checked. The kind is the header's first word and
// the name is the rest.
struct Section {
    QString kind;
    QString name;
    int line = 0;
    QList<Entry> entries;
    QStringList problems; // each with its line; any of them leaves the section out

    // The header as messages show it, which is also the key by which markRepeats finds a section
    // given twice.
    QString title() const {
        return name.isEmpty() ? QStringLiteral("[%1]").arg(kind)
                              : QStringLiteral("[%1 %2]").arg(kind, name);
    }
};

// A comment runs from a ';' or '#' at the line's start or after a blank to the line's end.
QString withoutComment(const QString& line) {
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // The blank is required so that a mark inside a word stays: "A;1" is kept whole, while "A
        // ;1" is cut to "A ".
        if ((c == u';' || c == u'#') && (i == 0 || line[i - 1].isSpace()))
            return line.left(i);
    }
    return line;
}

QString unquoted(const QString& value) {
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    // Blanks inside the quotes survive, since trimming came before.
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        return value.mid(1, value.size() - 2);
    return value;
}

// Gives an invalid date when neither form fits, which the caller has to test.
QDate dateOf(const QString& text) {
    QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        date = QDate::fromString(text, QStringLiteral("yyyy/MM/dd"));
    return date;
}

// The figures of one section, checked key by key; every problem goes to the section.
class Figures {
public:
    // Keeps a reference to the section, and the readers it makes point back to this object and to
    // the fields they fill. All of these must stay in place until read() has run.
    Figures(Section& section, const QString& path) : section_(section), path_(path) {}

    // Each key of the section, handed to the reader that knows it.
    void read(const QMap<QString, std::function<void(const Entry&)>>& readers) {
        QMap<QString, int> seen;
        for (const Entry& e : section_.entries) {
            // The first value has been read by now, but the repeat is a problem, so the section is
            // left out rather than one of the two being chosen.
            if (seen.contains(e.key)) {
                problem(e, QStringLiteral("%1 is given twice (first at line %2)")
                               .arg(e.key)
                               .arg(seen.value(e.key)));
                continue;
            }
            seen.insert(e.key, e.line);
            const auto reader = readers.find(e.key);
            if (reader == readers.end())
                problem(
                    e, QStringLiteral("%1 is no figure of a %2 section").arg(e.key, section_.kind));
            else
                (*reader)(e);
        }
        // given() answers from this, so it is of use only after read().
        seen_ = seen;
    }
    // A key counts as given even if its value was refused, so a bad resistance is reported once
    // and not also as missing.
    bool given(const char* key) const { return seen_.contains(QLatin1String(key)); }
    void missing(const char* key) {
        // An absent key has no line of its own, so the message points to the section's header.
        section_.problems << QStringLiteral("%1:%2: %3 has no %4")
                                 .arg(path_)
                                 .arg(section_.line)
                                 .arg(section_.title(), QLatin1String(key));
    }

    // A number; `usable` says what it must be, or is empty for any finite number.
    std::function<void(const Entry&)> number(std::optional<double>& into,
                                             const std::function<bool(double)>& usable = {},
                                             const QString& what = {}) {
        // The finite test comes before `usable`, which therefore never sees a NaN or an infinity.
        // With coverage_k=0 the number parses, `positive` refuses it, and the problem reads
        // "coverage_k=0 is no coverage factor above 0"; `into` then stays empty.
        return [this, &into, usable, what](const Entry& e) {
            const std::optional<double> v = NumberText::parseNumber(e.value);
            if (!v || !std::isfinite(*v) || (usable && !usable(*v)))
                problem(e,
                        QStringLiteral("%1=%2 is no %3")
                            .arg(e.key, e.value, what.isEmpty() ? QStringLiteral("number") : what));
            else
                into = *v;
        };
    }
    std::function<void(const Entry&)> date(QDate& into) {
        return [this, &into](const Entry& e) {
            // The field is set even to an invalid date; the problem then keeps the record from
            // being handed out.
            into = dateOf(e.value);
            if (!into.isValid())
                problem(e, QStringLiteral("%1=%2 is no date (yyyy-mm-dd)").arg(e.key, e.value));
        };
    }
    std::function<void(const Entry&)> months(std::optional<int>& into) {
        return [this, &into](const Entry& e) {
            bool ok = false;
            // toInt refuses fractions, so 12.5 is a problem just as 0 and -3 are.
            const int v = e.value.toInt(&ok);
            if (!ok || v <= 0)
                problem(e, QStringLiteral("%1=%2 is no whole number of months above 0")
                               .arg(e.key, e.value));
            else
                into = v;
        };
    }
    std::function<void(const Entry&)> text(QString& into) {
        return [&into](const Entry& e) { into = e.value; };
    }

private:
    void problem(const Entry& e, const QString& why) {
        section_.problems << QStringLiteral("%1:%2: %3").arg(path_).arg(e.line).arg(why);
    }

    Section& section_;
    QString path_;
    QMap<QString, int> seen_;
};

const auto positive = [](double v) { return v > 0; };
const auto notNegative = [](double v) { return v >= 0; };

// The three keys that shunt and DVM sections share. The readers write straight into `c`, so it
// must outlive the call to Figures::read.
template <typename Cert>
void readDates(Figures& f, Cert& c, QMap<QString, std::function<void(const Entry&)>>& r) {
    r.insert(QStringLiteral("certificate"), f.text(c.certificate));
    r.insert(QStringLiteral("calibrated"), f.date(c.calibrated));
    r.insert(QStringLiteral("interval_months"), f.months(c.intervalMonths));
}

// The sections of one file's text, each with its entries and the problems of its lines;
// what stands outside any section goes to `problems`.
QList<Section> sectionsOf(const QString& path, const QByteArray& text, QStringList& problems) {
    QList<Section> sections;
    Section* current = nullptr;
    // Splitting at LF leaves a CR at the end of a CR LF line, which trimmed() takes off below.
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const QString line = withoutComment(lines[i]).trimmed();
        if (line.isEmpty())
            continue;
        // Sends a line's problem to the open section, which is then left out, or to the file's own
        // list when no section is open yet.
        const auto outside = [&](const QString& why) {
            if (current)
                current->problems << QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(why);
            else
                problems << QStringLiteral("%1:%2: %3; ignored").arg(path).arg(number).arg(why);
        };
        if (line.startsWith(u'[')) {
            sections.append(Section());
            // Taken anew after each append, since growing the list may move the sections already
            // in it.
            current = &sections.last();
            current->line = number;
            // The broken header still opens a section, so the entries below it are not added to
            // the section before.
            if (!line.endsWith(u']')) {
                current->kind = line.mid(1);
                current->problems << QStringLiteral("%1:%2: a section's header without its "
                                                    "closing ]")
                                         .arg(path)
                                         .arg(number);
                continue;
            }
            const QString inside = line.mid(1, line.size() - 2).trimmed();
            // "[shunt Bench shunt]" gives the kind "shunt" and the name "Bench shunt". Kinds are
            // compared with case.
            current->kind = inside.section(u' ', 0, 0);
            current->name = inside.section(u' ', 1).trimmed();
            const bool named =
                current->kind == QLatin1String("shunt") || current->kind == QLatin1String("dvm");
            if (!named && current->kind != QLatin1String("environment"))
                current->problems << QStringLiteral("%1:%2: %3 is no kind of section here (shunt, "
                                                    "dvm, environment)")
                                         .arg(path)
                                         .arg(number)
                                         .arg(current->title());
            else if (named && current->name.isEmpty())
                current->problems << QStringLiteral("%1:%2: [%3] needs a name: [%3 NAME]")
                                         .arg(path)
                                         .arg(number)
                                         .arg(current->kind);
            else if (!named && !current->name.isEmpty())
                current->problems
                    << QStringLiteral("%1:%2: [environment] takes no name").arg(path).arg(number);
            // Brought to the form dvmFor looks up, so blanks around the commas do not matter. It
            // happens before markRepeats, which then sees two spellings of one instrument as the
            // same title.
            if (current->kind == QLatin1String("dvm") && !current->name.isEmpty())
                current->name = Certificates::identificationOf(current->name);
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Covers both no '=' at all (-1) and a line that begins with one (0), which would have an
        // empty key.
        if (eq <= 0) {
            outside(QStringLiteral("\"%1\" is neither a [section] nor a key=value line")
                        .arg(line.left(60)));
            continue;
        }
        if (!current) {
            outside(QStringLiteral("%1 stands before any section").arg(line.left(eq).trimmed()));
            continue;
        }
        // Only the first '=' divides, so certificate=A=1 has the value "A=1".
        current->entries.append(
            {line.left(eq).trimmed(), unquoted(line.mid(eq + 1).trimmed()), number});
    }

    return sections;
}

// A section whose header is given a second time in one file: only the first counts.
void markRepeats(QList<Section>& sections, const QString& path) {
    QMap<QString, int> firstOf;
    for (Section& s : sections) {
        const QString title = s.title();
        // A section that already has a problem is not marked again, but it still holds its title:
        // a good second one does not take its place.
        if (firstOf.contains(title) && s.problems.isEmpty())
            s.problems << QStringLiteral("%1:%2: %3 is given a second time (first at line %4)")
                              .arg(path)
                              .arg(s.line)
                              .arg(title)
                              .arg(firstOf.value(title));
        // Puts back the line already stored, so messages keep naming the first header however many
        // follow.
        firstOf.insert(title, firstOf.value(title, s.line));
    }
}

std::optional<ShuntCertificate> shuntOf(Section& s, const QString& path) {
    Figures f(s, path);
    ShuntCertificate shunt;
    // Read into an optional of its own because the record's field is a plain double, which could
    // not show that nothing was read.
    std::optional<double> resistance;
    QMap<QString, std::function<void(const Entry&)>> readers;
    readDates(f, shunt, readers);
    readers.insert(QStringLiteral("resistance_ohm"),
                   f.number(resistance, positive, QStringLiteral("resistance above 0")));
    readers.insert(QStringLiteral("expanded_uncertainty_ohm"),
                   f.number(shunt.expandedUncertaintyOhm, notNegative,
                            QStringLiteral("uncertainty of 0 or more")));
    readers.insert(QStringLiteral("coverage_k"),
                   f.number(shunt.coverageK, positive, QStringLiteral("coverage factor above 0")));
    readers.insert(QStringLiteral("drift_ppm_per_year"), f.number(shunt.driftPpmPerYear));
    readers.insert(QStringLiteral("tempco_ppm_per_k"), f.number(shunt.tempcoPpmPerK));
    readers.insert(QStringLiteral("reference_temperature_c"),
                   f.number(shunt.referenceTemperatureC));
    readers.insert(QStringLiteral("power_coefficient_ppm_per_w"),
                   f.number(shunt.powerCoefficientPpmPerW));
    f.read(readers);
    // Resistance and calibration date are required; the other figures may be absent and then stay
    // empty.
    if (!f.given("resistance_ohm"))
        f.missing("resistance_ohm");
    if (!f.given("calibrated"))
        f.missing("calibrated");
    if (!s.problems.isEmpty())
        return std::nullopt;
    shunt.name = s.name;
    // Holds a value here: the key was given, and a refused number would have left a problem and
    // returned above.
    shunt.resistanceOhm = *resistance;
    return shunt;
}

std::optional<DvmCertificate> dvmOf(Section& s, const QString& path) {
    Figures f(s, path);
    DvmCertificate dvm;
    QMap<QString, std::function<void(const Entry&)>> readers;
    readDates(f, dvm, readers);
    readers.insert(QStringLiteral("range"),
                   f.number(dvm.rangeV, positive, QStringLiteral("range above 0")));
    readers.insert(
        QStringLiteral("gain_ppm_of_reading"),
        f.number(dvm.gainPpmOfReading, notNegative, QStringLiteral("figure of 0 or more")));
    readers.insert(
        QStringLiteral("offset_ppm_of_range"),
        f.number(dvm.offsetPpmOfRange, notNegative, QStringLiteral("figure of 0 or more")));
    readers.insert(QStringLiteral("resolution_v"),
                   f.number(dvm.resolutionV, positive, QStringLiteral("resolution above 0")));
    f.read(readers);
    // Only the calibration date is required of a DVM.
    if (!f.given("calibrated"))
        f.missing("calibrated");
    if (!s.problems.isEmpty())
        return std::nullopt;
    dvm.identification = s.name;
    return dvm;
}

std::optional<LabEnvironment> environmentOf(Section& s, const QString& path) {
    Figures f(s, path);
    LabEnvironment lab;
    // Neither key is required, so a bare [environment] gives a record with both figures empty.
    f.read({{QStringLiteral("temperature_c"), f.number(lab.temperatureC)},
            {QStringLiteral("temperature_limits_c"),
             f.number(lab.temperatureLimitsC, notNegative, QStringLiteral("limit of 0 or more"))}});
    if (!s.problems.isEmpty())
        return std::nullopt;
    return lab;
}

} // namespace

QString Certificates::identificationOf(const QString& idnReply) {
    QStringList fields = idnReply.trimmed().split(u',');
    // "MAKER, MODEL ,SERIAL,1.0" becomes "MAKER,MODEL,SERIAL". A reply with fewer fields keeps
    // those it has, and a result passed in again comes out unchanged.
    fields = fields.mid(0, 3);
    for (QString& f : fields)
        f = f.trimmed();
    return fields.join(u',');
}

const DvmCertificate* Certificates::dvmFor(const QString& idnReply) const {
    const auto found = dvms.constFind(identificationOf(idnReply));
    // Points into the map, so it is good only while this book lives and its `dvms` is not changed.
    return found == dvms.constEnd() ? nullptr : &*found;
}

const ShuntCertificate* Certificates::shuntNamed(const QString& name) const {
    // The name must match exactly, case included.
    const auto found = shunts.constFind(name);
    return found == shunts.constEnd() ? nullptr : &*found;
}

Certificates Certificates::read(const QString& programFolder, const QString& systemFile) {
    Certificates book;
    const QString local = programFolder.isEmpty()
                              ? QString()
                              : FileUtil::findNoCase(programFolder, QString::fromLatin1(FileName));
    // The order decides which file wins, as add() replaces what an earlier file gave.
    for (const QString& path : {systemFile, local}) {
        // A file that is not there is no problem; one that exists but cannot be read is reported
        // below.
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        const Result<RegularFile::Content> text = RegularFile::read(path);
        if (!text)
            book.problems << QStringLiteral("%1: cannot be read: %2; no certificate from it")
                                 .arg(path, text.why());
        else
            book.add(path, text->bytes);
    }
    return book;
}

void Certificates::add(const QString& path, const QByteArray& text) {
    QList<Section> sections = sectionsOf(path, text, problems);
    markRepeats(sections, path);
    for (Section& s : sections) {
        // A section with a problem in its header or lines is not converted, so its figures are not
        // checked as well.
        if (s.problems.isEmpty()) {
            if (s.kind == QLatin1String("shunt")) {
                if (std::optional<ShuntCertificate> c = shuntOf(s, path)) {
                    c->file = path;
                    c->line = s.line;
                    // Replaces the whole record of that name, so absent figures are not filled
                    // from the earlier file. A section left out never gets here, and the earlier
                    // record then stays.
                    shunts.insert(s.name, *c);
                }
            } else if (s.kind == QLatin1String("dvm")) {
                if (std::optional<DvmCertificate> c = dvmOf(s, path)) {
                    c->file = path;
                    c->line = s.line;
                    dvms.insert(s.name, *c);
                }
            } else if (std::optional<LabEnvironment> c = environmentOf(s, path)) {
                c->file = path;
                c->line = s.line;
                environment = c;
            }
        }
        // Runs after the conversion, because shuntOf, dvmOf and environmentOf add their own
        // problems to the section.
        for (const QString& p : s.problems)
            problems << QStringLiteral("%1; %2 (line %3) left out").arg(p, s.title()).arg(s.line);
    }
}
