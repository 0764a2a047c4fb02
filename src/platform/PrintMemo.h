#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

#include <array>
#include <optional>

// Prints black text on a picture, and remembers for a text printed more than once at one
// sub-pixel offset what each print did to the pixels under it. A print that finds those
// pixels as it found them before leaves them as it left them then, copied, with no text laid
// out or rasterised.
//
// The panel prints the same readings again and again, and the plot prints its labels over
// themselves at every pass: each print darkens their anti-aliased edges a little more (for
// some hundred prints before they settle), so the picture holds every one of those prints and
// none may be left out. A print only changes pixels inside its text's ink box, each from what it
// was before, so the pixels it meets there decide exactly what it leaves; and a print moved by
// whole pixels leaves the same pixels moved. (A print seen to change a pixel beyond that box is
// never remembered, only drawn.)
//
// A text printed only once (a pass's number, its time) is printed character by character, each
// remembered with its left neighbour, where the font lays every pair of its characters out as
// the two characters one advance apart: the painter then puts the same glyphs on the same
// pixels in the same order as for the whole text.
class PrintMemo {
public:
    explicit PrintMemo(const QFont& font);

    // Prints `text` with its baseline starting at `baseline` on `image` (32 bits a pixel).
    void print(QImage& image, const QString& text, QPointF baseline);
    // The picture was erased: the first print of a text after it starts its sequence afresh.
    void cleared() { ++clears_; }

    // How many prints of whole texts and of single characters were replayed rather than drawn.
    qint64 replayed() const { return replayed_; }

private:
    static constexpr int Unknown = -1;

    // A text at a sub-pixel offset: the fraction of a pixel, in 64ths as the painter keeps
    // positions, across and down.
    struct TextKey {
        QString text;
        int sub; // down << 6 | across
        bool operator==(const TextKey&) const = default;
        friend size_t qHash(const TextKey& k, size_t seed = 0) {
            return qHashMulti(seed, k.text, k.sub);
        }
    };
    // A single character (low 16 bits) with its left neighbour in its text (or 0, the next 16)
    // at a sub-pixel offset (above them).
    using CharacterKey = quint64;
    // The pixels one print changed, and what to, as offsets into its area.
    struct Step {
        QList<quint32> at; // y << 16 | x
        QList<QRgb> to;
    };
    // One text's prints since a state of the pixels under it: `base`, then `steps[k]` changes
    // what the (k + 1)-th print changes.
    struct Trace {
        QRect area;   // every pixel a print may touch, from its whole-pixel origin; none: it inks
                      // none
        QRect around; // the area and a margin, to see that a print touches nothing beyond it
        bool untraced = false; // it did: always drawn
        bool inkless = false;  // it inks nothing, as seen
        bool anywhere = true;  // the states hold wherever the print stands, not clipped
        QPoint origin;         // where they hold otherwise
        QList<QGlyphRun> runs;
        QImage base;
        QList<Step> steps;
        bool settled = false;  // a print after the last step changes nothing
        QImage first;          // the area after the first step
        QImage last;           // the area as the last print left it
        int at = Unknown;      // the prints since `base` that `last` has had
        bool fromBase = false; // the last print found the base
        quint64 clearsAt = 0;
        quint64 usedAt = 0;
    };
    // How the font lays out a character of numbers.
    struct Shape {
        bool known = false;
        bool single = false;           // one glyph of its own
        QGlyphRun run;                 // that glyph, from the baseline's start
        std::optional<double> advance; // to its right neighbour's, once a pair has shown it
    };

    Trace* textTrace(const QString& text, int sub);
    template <typename K>
    Trace& laidOut(QHash<K, Trace>& traces, const K& key, const QString& text, int sub,
                   qsizetype most);
    template <typename Draw> void traced(QImage& image, Trace& t, QPoint origin, const Draw& draw);
    void drawText(QImage& image, const QString& text, QPointF at, const Trace* t);
    void printCharacter(QImage& image, QChar c, QChar left, QPointF at);
    const Shape* shapeOf(int i);
    bool fitsAfter(int left, int right);
    bool splits(const QString& text);
    static int stateOf(const QImage& image, Trace& t, const QRect& area);
    static bool replay(QImage& image, Trace& t, const QRect& area, int from);
    static void keep(const QImage& image, Trace& t, const QRect& area, const QImage& before);

    QFont font_;
    QHash<TextKey, Trace> texts_;
    QHash<CharacterKey, Trace> characters_;
    // The hashes of texts printed once, by their low bits: a text printed only once is not
    // worth keeping. A text taken for another is only kept sooner.
    std::array<size_t, 1024> seen_{};
    std::array<Shape, 16> shapes_; // of the characters of numbers, in their order
    std::array<qint8, std::size_t{16} * 16> pairs_{}; // left, right: laid out apart (1), not (-1)
    quint64 clears_ = 0;
    quint64 uses_ = 0;
    qint64 replayed_ = 0;
};
