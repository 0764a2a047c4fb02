#include "platform/PrintMemo.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Enough for the panel's recurring readings and the plot's labels, and for the characters of
// the pass numbers and times with their neighbours; what is gone from the picture for long is
// laid out again when it comes back.
constexpr qsizetype MaxTexts = 192;
constexpr qsizetype MaxCharacters = 1024;
// A label printed over itself settles after about 130 prints; a page turns every 100.
constexpr qsizetype MaxSteps = 256;

// The characters of numbers and times, printed one by one where the font allows: digits and
// punctuation that no font joins into ligatures or reorders.
constexpr char16_t OfNumbers[] = u"0123456789 .:-+%";

// Where `c` stands in OfNumbers, or -1.
int ofNumbers(QChar c) {
    for (int i = 0; i + 1 < int(std::size(OfNumbers)); ++i)
        if (OfNumbers[i] == c.unicode())
            return i;
    return -1;
}

const QRgb* row(const QImage& image, int y) {
    return reinterpret_cast<const QRgb*>(image.constScanLine(y));
}

// Whether the pixels of `image` in `around` outside `area` are still those of `was`, a copy of
// `around` taken before.
bool untouchedOutside(const QImage& image, const QRect& around, const QImage& was,
                      const QRect& area) {
    for (int y = 0; y < around.height(); ++y) {
        const QRgb* now = row(image, around.y() + y) + around.x();
        const QRgb* then = row(was, y);
        const int at = around.y() + y;
        const bool crosses = at >= area.top() && at <= area.bottom() && !area.isEmpty();
        for (int x = 0; x < around.width(); ++x) {
            if (crosses && around.x() + x == area.left()) {
                x += area.width() - 1;
                continue;
            }
            if (now[x] != then[x])
                return false;
        }
    }
    return true;
}

// Whether the pixels of `image` in `area` are those of `state`.
bool same(const QImage& image, const QRect& area, const QImage& state) {
    if (state.size() != area.size())
        return false;
    const size_t bytes = size_t(area.width()) * sizeof(QRgb);
    for (int y = 0; y < area.height(); ++y)
        if (std::memcmp(row(image, area.y() + y) + area.x(), row(state, y), bytes) != 0)
            return false;
    return true;
}

// The glyph runs of `text` on one line, from the start of its baseline, as the painter places
// them from the point it is given.
QList<QGlyphRun> layoutOf(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    QList<QGlyphRun> runs = line.glyphRuns();
    for (QGlyphRun& run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF& p : positions)
            p.ry() -= line.ascent();
        run.setPositions(positions);
    }
    return runs;
}

} // namespace

PrintMemo::PrintMemo(const QFont& font) : font_(font) {}

void PrintMemo::print(QImage& image, const QString& text, QPointF baseline) {
    // The painter keeps positions in 64ths of a pixel, truncated.
    const double x64 = std::floor(baseline.x() * 64);
    const double y64 = std::floor(baseline.y() * 64);
    constexpr double Far = 1 << 24;
    if (!(x64 >= 0 && y64 >= 0 && x64 < Far && y64 < Far) || image.depth() != 32) {
        QPainter p(&image);
        p.setFont(font_);
        p.setPen(Qt::black);
        p.drawText(baseline, text);
        return;
    }
    const QPointF at(x64 / 64, y64 / 64); // where the painter puts it
    const int sub = (int(y64) & 63) << 6 | (int(x64) & 63);
    Trace* t = textTrace(text, sub);
    if (!t) {
        drawText(image, text, at, nullptr);
        return;
    }
    traced(image, *t, QPoint(int(x64) >> 6, int(y64) >> 6), [&] { drawText(image, text, at, t); });
}

// The trace of a text, laid out at its first print; a text of numbers (a pass's number, its
// time, printed once) only at its second, being printed character by character meanwhile.
PrintMemo::Trace* PrintMemo::textTrace(const QString& text, int sub) {
    const TextKey key{text, sub};
    if (const auto found = texts_.find(key); found != texts_.end())
        return &*found;
    if (splits(text)) {
        const size_t hash = qHash(key);
        size_t& seen = seen_[hash % seen_.size()];
        if (seen != hash) {
            seen = hash;
            return nullptr;
        }
    }
    return &laidOut(texts_, key, text, sub, MaxTexts);
}

template <typename K>
PrintMemo::Trace& PrintMemo::laidOut(QHash<K, Trace>& traces, const K& key, const QString& text,
                                     int sub, qsizetype most) {
    if (traces.size() >= most) {
        // The less used half goes.
        QList<quint64> uses;
        uses.reserve(traces.size());
        for (const Trace& t : std::as_const(traces))
            uses.append(t.usedAt);
        const auto middle = uses.begin() + uses.size() / 2;
        std::nth_element(uses.begin(), middle, uses.end());
        const quint64 oldest = *middle;
        traces.removeIf([oldest](typename QHash<K, Trace>::iterator it) {
            return it.value().usedAt <= oldest;
        });
    }
    Trace t;
    t.runs = layoutOf(text, font_);
    // The tight bounding rectangle holds the text's ink. The painter puts glyphs on whole rows,
    // and across at a fraction of a pixel, rounded down for the glyph's image: a pixel more
    // either side takes that in.
    const QFontMetricsF metrics(font_);
    const QPointF offset((sub & 63) / 64.0, (sub >> 6) / 64.0);
    const QRectF ink = metrics.tightBoundingRect(text);
    if (!ink.isEmpty())
        t.area = ink.translated(offset).toAlignedRect().adjusted(-1, 0, 1, 0);
    // Where a print that inked beyond its area would show it.
    const QRectF cell(0, -metrics.ascent(), metrics.horizontalAdvance(text), metrics.height());
    t.around = (t.area.isEmpty() ? cell.translated(offset).toAlignedRect() : t.area)
                   .adjusted(-2, -2, 2, 2);
    return *traces.insert(key, t);
}

// Prints through trace `t`: replays the print when the pixels under it are a state the trace
// knows the next print of, or has `draw` draw it and keeps what it did.
template <typename Draw>
void PrintMemo::traced(QImage& image, Trace& t, QPoint origin, const Draw& draw) {
    t.usedAt = ++uses_;
    if (t.untraced) {
        draw();
        return;
    }
    if (t.inkless)
        return; // a space
    const bool firstSinceClear = t.clearsAt != clears_;
    t.clearsAt = clears_;
    const QRect whole = t.area.translated(origin);
    const QRect area = whole.intersected(image.rect());
    // Clipped at an edge, a print leaves what depends on where it stands: a trace of such
    // prints holds only there.
    const bool anywhere = area == whole;
    const bool holds =
        !area.isEmpty() && (anywhere ? t.anywhere : !t.anywhere && t.origin == origin);
    const int from = holds ? stateOf(image, t, area) : Unknown;
    if (from != Unknown && replay(image, t, area, from)) {
        ++replayed_;
        return;
    }
    // Drawn, it must leave the pixels around its area as they were, or it cannot be traced.
    const QRect around = t.around.translated(origin).intersected(image.rect());
    const QImage was = image.copy(around);
    draw();
    if (!untouchedOutside(image, around, was, area)) {
        t.untraced = true;
        return;
    }
    if (t.area.isEmpty()) {
        t.inkless = true;
        return;
    }
    if (area.isEmpty())
        return;
    const QImage before = was.copy(area.translated(-around.topLeft()));
    if (from != Unknown && from == t.steps.size() && t.steps.size() < MaxSteps) {
        keep(image, t, area, before);
    } else if (from == Unknown && (firstSinceClear || t.base.isNull())) {
        // A fresh sequence, from the pixels the first print on an erased picture met.
        t.base = before;
        t.anywhere = anywhere;
        t.origin = origin;
        t.steps.clear();
        t.settled = false;
        keep(image, t, area, before);
    } else {
        t.at = Unknown;
    }
}

void PrintMemo::drawText(QImage& image, const QString& text, QPointF at, const Trace* t) {
    // A text that has a trace of its own is drawn whole: drawn by characters, those of a label
    // printed over itself would each need a trace as long as the label's.
    if (!t && splits(text)) {
        double x = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            printCharacter(image, text[i], i > 0 ? text[i - 1] : QChar(), at + QPointF(x, 0));
            if (i + 1 < text.size())
                x += *shapes_[size_t(ofNumbers(text[i]))].advance;
        }
        return;
    }
    QPainter p(&image);
    p.setPen(Qt::black);
    if (t) {
        for (const QGlyphRun& run : t->runs)
            p.drawGlyphRun(at, run);
    } else {
        p.setFont(font_);
        p.drawText(at, text);
    }
}

void PrintMemo::printCharacter(QImage& image, QChar c, QChar left, QPointF at) {
    // `at` is in whole 64ths already.
    const int x64 = int(at.x() * 64);
    const int y64 = int(at.y() * 64);
    const int sub = (y64 & 63) << 6 | (x64 & 63);
    const CharacterKey key = CharacterKey(sub) << 32 | quint32(left.unicode()) << 16 | c.unicode();
    auto found = characters_.find(key);
    Trace& t = found != characters_.end()
                   ? *found
                   : laidOut(characters_, key, QString(c), sub, MaxCharacters);
    traced(image, t, QPoint(x64 >> 6, y64 >> 6), [&] {
        QPainter p(&image);
        p.setPen(Qt::black);
        for (const QGlyphRun& run : t.runs)
            p.drawGlyphRun(at, run);
    });
}

const PrintMemo::Shape* PrintMemo::shapeOf(int i) {
    Shape& shape = shapes_[size_t(i)];
    if (!shape.known) {
        shape.known = true;
        const QList<QGlyphRun> runs = layoutOf(QString(QChar(OfNumbers[i])), font_);
        shape.single = runs.size() == 1 && runs[0].glyphIndexes().size() == 1;
        if (shape.single)
            shape.run = runs[0];
    }
    return shape.single ? &shape : nullptr;
}

// Whether the font lays out the characters `left` and `right` of OfNumbers together as each
// alone, `right` one advance of `left` further: no kerning between them, no glyph put in place
// of either. The advance is the one every pair with `left` first has shown.
bool PrintMemo::fitsAfter(int left, int right) {
    qint8& known = pairs_[size_t(left) * shapes_.size() + size_t(right)];
    if (known == 0) {
        known = -1;
        const Shape* l = shapeOf(left);
        const Shape* r = shapeOf(right);
        QList<quint32> glyphs;
        QList<QPointF> positions;
        QList<QRawFont> fonts;
        for (const QGlyphRun& run :
             layoutOf(QString(QChar(OfNumbers[left])) + QChar(OfNumbers[right]), font_)) {
            glyphs += run.glyphIndexes();
            positions += run.positions();
            for (qsizetype i = 0; i < run.glyphIndexes().size(); ++i)
                fonts += run.rawFont();
        }
        if (l && r && glyphs.size() == 2 && glyphs[0] == l->run.glyphIndexes()[0] &&
            glyphs[1] == r->run.glyphIndexes()[0] && fonts[0] == l->run.rawFont() &&
            fonts[1] == r->run.rawFont() && positions[0].x() == l->run.positions()[0].x() &&
            positions[0].y() == l->run.positions()[0].y() &&
            positions[1].y() == r->run.positions()[0].y()) {
            const double advance = positions[1].x() - r->run.positions()[0].x();
            const double in64ths = advance * 64;
            std::optional<double>& leftAdvance = shapes_[size_t(left)].advance;
            if (advance > 0 && in64ths == std::floor(in64ths) &&
                (!leftAdvance || *leftAdvance == advance)) {
                leftAdvance = advance;
                known = 1;
            }
        }
    }
    return known > 0;
}

bool PrintMemo::splits(const QString& text) {
    if (text.size() < 2)
        return false;
    int left = -1;
    for (const QChar c : text) {
        const int i = ofNumbers(c);
        if (i < 0 || !shapeOf(i) || (left >= 0 && !fitsAfter(left, i)))
            return false;
        left = i;
    }
    return true;
}

// Which state of the trace the area is in: the one the last print left (the usual case for a
// label), the base (for a reading printed once a row, or the first print of a label since the
// picture was erased), or neither. The one found last time is looked at first.
int PrintMemo::stateOf(const QImage& image, Trace& t, const QRect& area) {
    const bool last = t.at != Unknown;
    if (t.fromBase && same(image, area, t.base))
        return 0;
    if (last && same(image, area, t.last)) {
        t.fromBase = false;
        return t.at;
    }
    if (!t.fromBase && same(image, area, t.base)) {
        t.fromBase = true;
        return 0;
    }
    return Unknown;
}

// Leaves the area in state `from` as the print that met that state left it, when the trace
// knows that print.
bool PrintMemo::replay(QImage& image, Trace& t, const QRect& area, int from) {
    if (from == t.steps.size()) {
        if (!t.settled)
            return false;
        if (t.at != from) {
            t.last = t.base;
            t.at = from;
        }
        return true; // settled: one more print changes nothing
    }
    if (from == 0) {
        t.last = t.first;
    } else {
        const Step& step = t.steps[from];
        uchar* const pixels = t.last.bits();
        const qsizetype stride = t.last.bytesPerLine();
        for (qsizetype i = 0; i < step.at.size(); ++i) {
            const quint32 at = step.at[i];
            reinterpret_cast<QRgb*>(pixels + (at >> 16) * stride)[at & 0xffff] = step.to[i];
        }
    }
    t.at = from + 1;
    uchar* const pixels = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const size_t bytes = size_t(area.width()) * sizeof(QRgb);
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(reinterpret_cast<QRgb*>(pixels + (area.y() + y) * stride) + area.x(),
                    row(t.last, y), bytes);
    return true;
}

// Keeps what the print just drawn changed in the area as the trace's next step.
void PrintMemo::keep(const QImage& image, Trace& t, const QRect& area, const QImage& before) {
    Step step;
    step.at.reserve(qsizetype(area.width()) * area.height());
    step.to.reserve(step.at.capacity());
    for (int y = 0; y < area.height(); ++y) {
        const QRgb* was = row(before, y);
        const QRgb* now = row(image, area.y() + y) + area.x();
        for (int x = 0; x < area.width(); ++x) {
            if (now[x] != was[x]) {
                step.at.append(quint32(y) << 16 | quint32(x));
                step.to.append(now[x]);
            }
        }
    }
    step.at.squeeze();
    step.to.squeeze();
    t.last = image.copy(area);
    if (step.at.isEmpty()) {
        t.settled = true;
    } else {
        t.steps.append(step);
        if (t.steps.size() == 1)
            t.first = t.last;
    }
    t.at = int(t.steps.size());
}
