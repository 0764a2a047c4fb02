// A typed text where the operator types a number: the port under "Other" and the current
// under "&Other" through the real handlers, and the resistance of a new system through the
// checks "Add a System" makes. Whatever is typed, the answer is either taken as a number
// the program can use or refused with its message, and nothing else changes.
#include "FuzzCheck.h"
#include "app/Module1.h"
#include "app/frmMain.h"
#include "common/NumberFormat.h"
#include "common/NumberParse.h"
#include "instruments/SerialLine.h"
#include "platform/Platform.h"
#include "release/current/CurrentRelease.h"
#include "safety/RunGuard.h"
#include "settings/ShuntRegister.h"
#include "setup/frmSystem.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Answers every input box with the text under test and counts the boxes shown.
class TypingPlatform : public Platform {
public:
    // Both menu checks read their input through this one text, so it must be set before either
    // handler is clicked.
    QString typed;
    // Each check sets this to 0 just before its click, so a count above 0 afterwards means the
    // handler refused the text.
    int messages = 0;
    QString lastMessage;

    void sleepMs(int) override {}
    // A fixed moment, and a monotonic clock that stands at 0, keep a run repeatable: the same
    // bytes meet the same time each time.
    QDateTime now() override { return QDateTime(QDate(2012, 1, 23), QTime(10, 0)); }
    qint64 monotonicMs() override { return 0; }
    void processEvents() override {}
    QString inputBox(const QString&, const QString&, const QString&) override { return typed; }
    Button messageBox(const QString& text, Buttons, const QString&, Icon,
                      std::optional<Button>) override {
        ++messages;
        lastMessage = text;
        // The answer is Ok whichever buttons the box offers.
        return Button::Ok;
    }
    int showModal(QDialog&) override { return 0; }
    // The base promises no return, so a handler that ends the program aborts here and the fuzzer
    // reports it as a crash.
    [[noreturn]] void endProgram() override { std::abort(); }
    void cancelBoxes() override {}
};

// A closed port: only its number matters here.
class IdleLine : public SerialLine {
public:
    bool setPortNumber(int number) override {
        // A refused number leaves the old one in place, which is what checkPort relies on when it
        // expects port 4 after a refusal.
        if (number < MinPort || number > MaxPort)
            return false;
        number_ = number;
        return true;
    }
    int portNumber() const override { return number_; }
    Result<void> open() override { return Failure(QStringLiteral("not here")); }
    void close() override {}
    bool isOpen() const override { return false; }
    bool write(const QByteArray&) override { return false; }
    bool read(QByteArray*) override { return false; }

private:
    int number_ = 1;
};

struct Program {
    TypingPlatform platform;
    IdleLine line;
    CurrentRelease release;
    Module1 module;
    QTemporaryDir folder;
    double gCalShuntVoltage = 0.8;
    NoGuard guard;
    frmMain* window = nullptr;
    frmSystem* dialog = nullptr;
};

// Built once and kept for the whole process, so the window and dialog carry their state from one
// input to the next. Each check that uses them therefore first puts them in a known state.
Program* program = nullptr;

QString shown(const QString& text) {
    return text.left(120).toHtmlEscaped();
}

void checkPort(Program& p, const QString& typed) {
    // The known port before the click. Typing 4 leaves the same number as a refusal does, so the
    // message count, not the port, tells the two apart.
    p.line.setPortNumber(4);
    p.platform.messages = 0;
    p.window->mnuOther_Click();
    const int port = p.line.portNumber();
    if (p.platform.messages > 0) {
        FUZZ_CHECK(p.platform.messages == 1, "more than one box for a port: " + shown(typed));
        FUZZ_CHECK(p.platform.lastMessage ==
                       typed + QStringLiteral(" is not a valid comm. port number"),
                   "a refused port gave another message: " + shown(p.platform.lastMessage));
        FUZZ_CHECK(port == 4, "a refused port changed the port: " + shown(typed));
    } else {
        FUZZ_CHECK(port >= SerialLine::MinPort && port <= SerialLine::MaxPort,
                   "an unusable port was taken: " + shown(typed));
        // This holds for low numbers too: a 3 typed under "Other" still has to mark "Other".
        FUZZ_CHECK(p.window->checkedCommItem() == 5, "\"Other\" is not checked: " + shown(typed));
    }
    // A plain whole number the line can use is always taken as it stands.
    static const QRegularExpression plain(QStringLiteral("^\\s*\\+?0*([1-9][0-9]{0,2})\\s*$"));
    // For example " +007 " captures 7, while "0", "-5" and "1000" do not match. At most three
    // digits are captured, so toInt cannot overflow.
    const QRegularExpressionMatch m = plain.match(typed);
    // Checked after a refusal as well: if "12" were refused, the port would still be 4 and this
    // would fail.
    if (m.hasMatch() && m.captured(1).toInt() <= SerialLine::MaxPort)
        FUZZ_CHECK(port == m.captured(1).toInt(),
                   "a plain port number was not taken: " + shown(typed));
}

void checkCurrent(Program& p, const QString& typed) {
    // Starts from 8 A, the value and label that a refusal has to leave untouched.
    p.dialog->mnu80Amps_Click();
    p.platform.messages = 0;
    p.dialog->mnuOtherCurrent_Click();
    const std::optional<float> current = p.dialog->targetCurrent();
    FUZZ_CHECK(current.has_value(), "the dialog lost its current: " + shown(typed));
    if (p.platform.messages > 0) {
        FUZZ_CHECK(p.platform.lastMessage ==
                       typed + QStringLiteral(" is not a valid current value ! Current must be "
                                              "between 0 and 8.3 Amps."),
                   "a refused current gave another message: " + shown(p.platform.lastMessage));
        FUZZ_CHECK(*current == 8.0f && p.dialog->lblCurrent()->text() == QStringLiteral("8 Amps"),
                   "a refused current changed the current: " + shown(typed));
    } else {
        // The limit is a single on purpose: 8.3f is about 8.3000002, so a typed 8.3 would fail
        // against the double 8.3. NaN fails both comparisons.
        FUZZ_CHECK(*current > 0.0f && *current <= 8.3f,
                   "a current the lamp cannot take was accepted: " + shown(typed));
        FUZZ_CHECK(p.dialog->mnuOtherCurrent()->isChecked(), "\"&Other\" is not marked");
        FUZZ_CHECK(p.dialog->lblCurrent()->text() ==
                       NumberText::generalSingle(*current) + QStringLiteral(" Amps"),
                   "the label does not show the current: " + shown(typed));
    }
}

void checkResistance(const QString& typed) {
    // These are static functions that need neither window nor dialog, so no state is reset first.
    const std::optional<float> r = ShuntRegister::validResistance(typed);
    if (!r)
        return;
    FUZZ_CHECK(std::isfinite(*r) && *r > 0.0f, "an unusable resistance was taken: " + shown(typed));
    // Takes the typed text again, not the parsed value, so a text accepted above must also give a
    // usable voltage here, at 8 A.
    const double voltage = ShuntRegister::ComputeCalShuntVoltage(typed, 8.0f);
    FUZZ_CHECK(std::isfinite(voltage) && voltage >= 0.0,
               "a resistance gave no calibrated voltage: " + shown(typed));
    // The warning for a large resistance quotes it; the quote must read as a number.
    FUZZ_CHECK(NumberText::parseNumber(NumberText::generalSingle(*r)).has_value(),
               "the resistance is quoted as no number: " + shown(typed));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Has to come before QApplication, which picks its platform plugin from this variable when
    // constructed. A value already set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt takes its own options out of the arguments; it gets none of libFuzzer's.
    static int argc = 1;
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static char name[] = "fuzz_typed_number";
    static char* argv[] = {name, nullptr};
    // Must exist before the first widget is created. Qt keeps its own pointer to it, so none is
    // stored here.
    new QApplication(argc, argv);
    // Comes before the window and the dialog, whose constructors take its members.
    program = new Program;
    program->window = new frmMain(program->module, program->platform, program->line,
                                  program->release, program->folder.path(), program->guard);
    program->dialog = new frmSystem(program->platform, program->folder.path(),
                                    program->gCalShuntVoltage, frmSystem::Look{});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The explicit size keeps embedded zero bytes, and invalid UTF-8 turns into replacement
    // characters, so any input, even an empty one, gives a text to type.
    const QString typed =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    program->platform.typed = typed;
    checkPort(*program, typed);
    checkCurrent(*program, typed);
    checkResistance(typed);
    return 0;
}
