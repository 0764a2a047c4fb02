// The value of a DVM reply, against a second reading written straight from the rule: the
// decimal number at the start of the text (sign, digits with at most one point, an
// exponent of E, a sign and digits), blanks, tabs and line feeds skipped wherever they
// stand, the first other character ending it; no number gives 0. The reply then goes through
// ReadDvmAverage as the only text that comes after a "READ?": of several CR LF-ended replies
// the last is the answer, and the outcome must never be trusted when its value is one a single
// cannot hold.
#include "FuzzCheck.h"
#include "instruments/DvmReading.h"
#include "instruments/Link.h"
#include "instruments/SerialLine.h"
#include "virtual/VirtualPlatform.h"

#include <QByteArray>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

struct Reference {
    bool held = false;   // a digit was read before the number ended
    bool inRange = true; // the number is one a double holds (not beyond it, not below it)
    double value = 0.0;
};

Reference referenceValue(const QByteArray& reply) {
    std::string s;
    for (const char c : reply)
        if (c != ' ' && c != '\t' && c != '\n')
            s += c;
    std::size_t i = 0;
    std::string number;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        number += s[i++];
    int digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        number += s[i++];
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        number += s[i++];
        while (i < s.size() && isDigit(s[i])) {
            number += s[i++];
            ++digits;
        }
    }
    Reference r;
    if (digits == 0)
        return r;
    r.held = true;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            exponent += s[j++];
        const std::size_t firstDigit = j;
        while (j < s.size() && isDigit(s[j]))
            exponent += s[j++];
        if (j > firstDigit)
            number += exponent;
    }
    errno = 0;
    r.value = std::strtod(number.c_str(), nullptr);
    r.inRange = errno != ERANGE && std::isfinite(r.value);
    return r;
}

// What a reading keeps of the text that came after its "READ?": the DVM ends each reply
// with CR LF, and the last reply is the answer; a text of one reply (or of blanks after the
// last line end) is kept whole.
QByteArray answerOf(const QByteArray& text) {
    QList<QByteArray> pieces = text.split('\r');
    // Put back the CRs that are no line end of a reply (not followed by a line feed).
    QList<QByteArray> replies;
    QByteArray current;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        current += pieces[i];
        const bool last = i + 1 == pieces.size();
        if (!last && pieces[i + 1].startsWith('\n')) {
            replies << current + "\r\n";
            current.clear();
            pieces[i + 1].remove(0, 1);
        } else if (!last) {
            current += '\r';
        }
    }
    if (!current.isEmpty())
        replies << current;
    if (replies.size() < 2 || replies.last().trimmed().isEmpty())
        return text;
    return replies.last();
}

// A port whose every "READ?" is answered by the same reply.
class OneReplyLine : public SerialLine {
public:
    explicit OneReplyLine(QByteArray reply) : reply_(std::move(reply)) {}
    Result<void> open() override {
        open_ = true;
        return {};
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool write(const QByteArray& bytes) override {
        if (bytes.startsWith("READ?"))
            pending_ += reply_;
        return open_;
    }
    bool read(QByteArray* text) override {
        *text = pending_;
        pending_.clear();
        return open_;
    }

private:
    QByteArray reply_;
    QByteArray pending_;
    bool open_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // As ReadDvmAverage keeps a reply: its bytes as Latin-1.
    const QString reply = QString::fromLatin1(bytes);
    bool held = false;
    const double value = DvmReading::replyValue(reply, &held);
    const QString shown = QString::fromLatin1(bytes.left(120).toPercentEncoding());

    FUZZ_CHECK(std::isfinite(value), "a reply gave no finite value: " + shown);
    if (!held)
        FUZZ_CHECK(value == 0.0, "a reply without a number gave a value: " + shown);

    const Reference ref = referenceValue(bytes);
    FUZZ_CHECK(held == ref.held, "the reply's number was found by one reading only: " + shown);
    // Beyond the range of a double the rule says nothing: the value is only to be finite.
    if (ref.inRange)
        FUZZ_CHECK(value == ref.value, QStringLiteral("%1 where the rule gives %2: %3")
                                           .arg(value, 0, 'g', 17)
                                           .arg(ref.value, 0, 'g', 17)
                                           .arg(shown));

    static VirtualPlatform platform;
    OneReplyLine line(bytes);
    ignoreFailure(line.open(), "this line always opens");
    Link link(line, platform);
    const DvmReading::Outcome outcome = DvmReading::ReadDvmAverage(link, 2, 1);
    FUZZ_CHECK(outcome.completed && outcome.readings == 1,
               "the reading did not complete: " + shown);
    // Of several replies that came at once, the last is the answer: it alone is the reading.
    const QByteArray answer = answerOf(bytes);
    const Reference answerRef = referenceValue(answer);
    bool answerHeld = false;
    const double answered = DvmReading::replyValue(QString::fromLatin1(answer), &answerHeld);
    FUZZ_CHECK(outcome.lastReply == QString::fromLatin1(answer),
               "the reading kept another reply than the last: " + shown);
    // Beyond a single, or even beyond a double (which the rule's own reading shows as an
    // infinity); too small for a double is a reading of 0 V.
    const bool beyondSingle =
        std::fabs(answered) > std::numeric_limits<float>::max() || std::isinf(answerRef.value);
    if (beyondSingle)
        FUZZ_CHECK(!outcome.trustworthy(),
                   "a value a single cannot hold gave a trustworthy reading: " + shown);
    else
        FUZZ_CHECK(outcome.trustworthy() == answerHeld,
                   "a reading's trust does not follow its number: " + shown);
    if (!beyondSingle)
        FUZZ_CHECK(outcome.mean == static_cast<float>(answered),
                   "the mean is not the single of the answer's value: " + shown);
    return 0;
}
