/*
 * Reads what an ini text says of lamps into one LampFacts a lamp name, and turns what it cannot
 * use into complaints. The file is found and loaded first, then its bytes go through a Reader made
 * for that one text, since a Reader does not reset its state between texts. A line either opens a
 * section, which fixes the lamp that later keys belong to, or gives that lamp a fact. Half-given
 * certificates are dropped after the last line, as the two keys may come in either order.
 */
#include "report/LampsIni.h"

#include "common/FileUtil.h"
#include "common/NumberParse.h"
#include "report/RunFileReader.h"
#include "settings/ShuntRegister.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

std::optional<int> LampFacts::certificateMilliamps() const {
    // Both figures must be there, though only the current is returned. Rounding to the nearest
    // matters: a product a hair below a whole number would lose a milliampere in a bare cast.
    // 0.0126 A gives 12.6 and so 13.
    if (!certificateV || !certificateCurrentA)
        return std::nullopt;
    return static_cast<int>(std::lround(*certificateCurrentA * 1000.0));
}

namespace {

constexpr auto VoltsKey = "certificate_v";
constexpr auto CurrentKey = "certificate_current_a";
constexpr auto InstalledKey = "installed";
// What the certificate's voltage was once tied to; a lamp's voltage belongs to its current.
constexpr auto RetiredKey = "certificate_cal_shunt_voltage";

class Reader {
public:
    Reader(const QString& path, QStringList* complaints) : path_(path), complaints_(complaints) {}

    QMap<QString, LampFacts> read(const QByteArray& bytes) {
        const QList<QByteArray> lines = bytes.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Counted from 1 over blank and comment lines too, so that a complaint's number is the
            // line an editor shows.
            number_ = static_cast<int>(i + 1);
            QString line = QString::fromUtf8(lines[i]);
            if (line.endsWith(u'\r'))
                line.chop(1);
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
                continue;
            // Keys under a refused header are passed over in silence, as the complaint about the
            // header speaks for them. Keys before the first header do reach keyValue, which
            // complains of each.
            if (line.startsWith(u'['))
                section(line);
            else if (!skipping_)
                keyValue(line);
        }
        finish();
        return lamps_;
    }

private:
    void say(const QString& what) {
        complaints_->append(QStringLiteral("%1:%2: %3").arg(path_).arg(number_).arg(what));
    }

    void section(const QString& line) {
        // Blanks inside the brackets are not part of the name: "[ L123 ]" gives "L123". The
        // bracket must end the line, so a header with a comment after it does not match. "[]"
        // matches with an empty name, hence the second test below.
        static const QRegularExpression header(QStringLiteral("^\\[\\s*([^\\[\\]]*?)\\s*\\]$"));
        const QRegularExpressionMatch m = header.match(line);
        // The section starts out refused and is opened only by the last line of this method, so
        // each early return leaves its keys skipped.
        lamp_.clear();
        skipping_ = true;
        if (!m.hasMatch() || m.captured(1).isEmpty()) {
            say(QStringLiteral("\"%1\" is no section header ([lamp name]); its section is "
                               "left out")
                    .arg(line));
            return;
        }
        const QString lamp = m.captured(1);
        // The first section of a name wins. Names are compared with their case, so [l123] and
        // [L123] are two lamps.
        if (sectionLines_.contains(lamp)) {
            say(QStringLiteral("[%1] again (first at line %2); this section is left out")
                    .arg(lamp)
                    .arg(sectionLines_.value(lamp)));
            return;
        }
        sectionLines_.insert(lamp, number_);
        // Entered before any key is read: a lamp whose section holds nothing usable is still in
        // the result, with empty facts.
        lamps_.insert(lamp, {});
        lamp_ = lamp;
        // Repeats are looked for within one section; the next lamp may use the same keys.
        keyLines_.clear();
        skipping_ = false;
    }

    void keyValue(const QString& line) {
        // The first equals sign splits the line; later ones stay in the value.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) {
            say(QStringLiteral("\"%1\" is no key=value; left out").arg(line));
            return;
        }
        if (lamp_.isEmpty()) {
            say(QStringLiteral("\"%1\" stands before any [lamp] section; left out").arg(line));
            return;
        }
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1);
        // A comment may follow the value.
        const qsizetype comment = value.indexOf(QRegularExpression(QStringLiteral("[;#]")));
        if (comment >= 0)
            value.truncate(comment);
        value = value.trimmed();
        const QString shown = QStringLiteral("[%1] %2=%3").arg(lamp_, key, value);
        if (keyLines_.contains(key)) {
            say(QStringLiteral("%1 again (first at line %2); left out")
                    .arg(shown)
                    .arg(keyLines_.value(key)));
            return;
        }
        LampFacts& facts = lamps_[lamp_];
        if (key == QLatin1String(VoltsKey) || key == QLatin1String(CurrentKey)) {
            // Tested before the number is parsed, so that "97,85" is answered with "97.85" to
            // write instead of a bare refusal.
            static const QRegularExpression decimalComma(QStringLiteral("^[+-]?[0-9]*,[0-9]+$"));
            if (decimalComma.match(value).hasMatch()) {
                say(QStringLiteral("%1 has a decimal comma; write %2; left out")
                        .arg(shown, QString(value).replace(u',', u'.')));
                return;
            }
            const std::optional<double> number = NumberText::parseNumber(value);
            const bool volts = key == QLatin1String(VoltsKey);
            const double highest = volts ? 1e6 : ShuntRegister::MaxCurrent;
            // Written as negated comparisons so that a NaN, which fails every comparison, is
            // refused as well.
            if (!number || !(*number > 0) || !(*number <= highest)) {
                say(volts ? QStringLiteral("%1 is no voltage above 0; left out").arg(shown)
                          : QStringLiteral("%1 is no current above 0 and up to %2 A; left out")
                                .arg(shown)
                                .arg(ShuntRegister::MaxCurrent));
                return;
            }
            (volts ? facts.certificateV : facts.certificateCurrentA) = *number;
        } else if (key == QLatin1String(InstalledKey)) {
            QDate date = RunFileReader::dateOf(value);
            if (!date.isValid())
                date = QDate::fromString(value, Qt::ISODate);
            if (!date.isValid()) {
                say(QStringLiteral("%1 is no date (yyyy/mm/dd); left out").arg(shown));
                return;
            }
            facts.installed = date;
        } else if (key == QLatin1String(RetiredKey)) {
            say(QStringLiteral("%1: a certificate's voltage belongs to a current; give it as %2 "
                               "in amperes; left out")
                    .arg(shown, QLatin1String(CurrentKey)));
            return;
        } else {
            say(QStringLiteral("[%1] %2 is no fact of a lamp's; left out").arg(lamp_, key));
            return;
        }
        // Reached only by a value that was accepted. A refused line does not count as the first,
        // so a later line with the same key can still supply the fact.
        keyLines_.insert(key, number_);
    }

    // A certificate's voltage is used only with the current it was measured at.
    void finish() {
        for (auto it = lamps_.begin(); it != lamps_.end(); ++it) {
            LampFacts& f = it.value();
            // Both figures or neither is consistent; exactly one of them is the case handled
            // below.
            if (f.certificateV.has_value() == f.certificateCurrentA.has_value())
                continue;
            // Moved back to the section's header line, because say() prints number_ and the loop
            // has left it at the last line of the text.
            number_ = sectionLines_.value(it.key());
            say(f.certificateV
                    ? QStringLiteral("[%1] gives certificate_v but not the current it holds at "
                                     "(certificate_current_a): the certificate is not used")
                          .arg(it.key())
                    : QStringLiteral("[%1] gives certificate_current_a but no certificate_v: "
                                     "there is no certificate to use")
                          .arg(it.key()));
            f.certificateV.reset();
            f.certificateCurrentA.reset();
        }
    }

    QString path_;
    // Borrowed from the caller and written to without a check: it must not be null and must
    // outlive the Reader.
    QStringList* complaints_;
    int number_ = 0;
    QString lamp_;
    bool skipping_ = false; // inside a section that is left out, or before the first
    QMap<QString, int> sectionLines_;
    QMap<QString, int> keyLines_;
    QMap<QString, LampFacts> lamps_;
};

} // namespace

namespace LampsIni {

QMap<QString, LampFacts> parse(const QString& path, const QByteArray& bytes,
                               QStringList* complaints) {
    // The path only labels the complaints here; nothing is opened.
    return Reader(path, complaints).read(bytes);
}

QMap<QString, LampFacts> read(const QString& dataFolder, QStringList* complaints) {
    const QString path = QDir(dataFolder).filePath(QString::fromLatin1(FileName));
    // Having no such file is an ordinary state and gives no complaint, unlike a file that is there
    // but cannot be read.
    if (!QFileInfo::exists(path))
        return {};
    const Result<QByteArray> bytes = FileUtil::readAll(path);
    if (!bytes) {
        complaints->append(QStringLiteral("%1: cannot be read (%2); no lamp's facts from it")
                               .arg(path, bytes.why()));
        return {};
    }
    return parse(path, bytes.value(), complaints);
}

} // namespace LampsIni
