/*
 * Lets the operator choose the target current and the measuring system, and add new systems to the
 * register. Form_Load() fills the dialog from the two files on disk; the current menu then changes
 * only TargetCurrent_, the marks and the label. The disk is written when cmdOK_Click() or
 * AddSystem() hands the current and a resistance text to ShuntRegister::commit(), and the voltage
 * it gives back goes into the caller's gCalShuntVoltage_. cboSystem_ and the hidden cboVoltage_
 * are parallel lists: the same row is the same system in both.
 */
#include "setup/frmSystem.h"

#include "common/NumberFormat.h"
#include "common/NumberParse.h"
#include "common/RecordStyle.h"
#include "common/Rounding.h"
#include "platform/Platform.h"
#include "settings/SettingsFile.h"
#include "settings/ShuntRegister.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The layout is drawn in twips; at 96 dpi fifteen make a pixel.
constexpr int px(int twips) {
    // Whole-number division: 3255 twips give 217 pixels, and a length that is no multiple of 15
    // loses its fraction.
    return twips / 15;
}

// Tall enough for cmdOK with the margin below it that the layout was drawn with.
constexpr int ClientHeightTwips = 2835;

QString amps(const QString& number) {
    return number + QStringLiteral(" Amps");
}

} // namespace

// Keeps a reference to the caller's voltage, which must therefore outlive the dialog. It is
// written after a successful commit and left alone when the dialog is closed without one.
frmSystem::frmSystem(Platform& platform, QString programFolder, double& gCalShuntVoltage,
                     const Look& look, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      platform_(platform), programFolder_(std::move(programFolder)),
      gCalShuntVoltage_(gCalShuntVoltage) {
    setWindowTitle(look.caption);

    menuBar_ = new QMenuBar(this);
    // The dialog's own menu bar, also where the desktop would take menus to a global bar.
    menuBar_->setNativeMenuBar(false);
    mnuCurrent_ = menuBar_->addMenu(QStringLiteral("Select &Current"));
    mnu79Amps_ = mnuCurrent_->addAction(QStringLiteral("&7.9 Amps"));
    mnu80Amps_ = mnuCurrent_->addAction(QStringLiteral("&8.0 Amps"));
    mnu82Amps_ = mnuCurrent_->addAction(QStringLiteral("8.&2 Amps"));
    mnuOtherCurrent_ = mnuCurrent_->addAction(QStringLiteral("&Other"));
    // Checkable items toggle themselves on a click and are in no exclusive group, so the handlers
    // set all four marks again through showMarks().
    for (QAction* item : {mnu79Amps_, mnu80Amps_, mnu82Amps_, mnuOtherCurrent_})
        item->setCheckable(true);
    mnuAddSystem_ = menuBar_->addAction(QStringLiteral("Add a &System"));

    client_ = new QWidget(this);
    client_->setFixedSize(px(look.widthTwips), px(ClientHeightTwips));

    Line1_ = new QFrame(client_);
    Line1_->setFrameShape(QFrame::HLine);
    Line1_->setFrameShadow(QFrame::Plain);
    Line1_->setGeometry(0, 0, px(3480), 1);

    Label1_ = new QLabel(QStringLiteral("Current :"), client_);
    Label1_->move(px(120), px(360));
    Label1_->adjustSize();

    lblCurrent_ = new QLabel(client_);
    // A label does not paint its background by default, so the white below would not show without
    // this. The text is set to black as well, to stay readable where the desktop's colours are
    // light on dark.
    lblCurrent_->setAutoFillBackground(true);
    QPalette white = lblCurrent_->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    lblCurrent_->setPalette(white);

    lblSystem_ = new QLabel(QStringLiteral("Please Select Your System"), client_);
    lblSystem_->setGeometry(px(120), px(1080), px(3135), px(255));

    cboSystem_ = new QComboBox(client_);
    cboSystem_->setGeometry(px(120), px(1320), px(3255), px(315));

    cmdOK_ = new QPushButton(QStringLiteral("OK"), client_);
    cmdOK_->setGeometry(px(120), px(2400), px(3255), px(375));

    // Never shown: it holds the resistance text of the system in the same row of cboSystem_, so
    // that the text as read, not a reformatted number, reaches commit().
    cboVoltage_ = new QComboBox(client_);
    cboVoltage_->setGeometry(px(3480), px(2040), px(3255), px(315));
    cboVoltage_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menuBar_);
    layout->addWidget(client_);
    // Ties the dialog to its layout's size, so its height is that of the client area plus whatever
    // the menu bar needs.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(mnu79Amps_, &QAction::triggered, this, &frmSystem::mnu79Amps_Click);
    connect(mnu80Amps_, &QAction::triggered, this, &frmSystem::mnu80Amps_Click);
    connect(mnu82Amps_, &QAction::triggered, this, &frmSystem::mnu82Amps_Click);
    connect(mnuOtherCurrent_, &QAction::triggered, this, &frmSystem::mnuOtherCurrent_Click);
    connect(mnuAddSystem_, &QAction::triggered, this, &frmSystem::mnuAddSystem_Click);
    connect(cmdOK_, &QPushButton::clicked, this, &frmSystem::cmdOK_Click);

    // Comes last because it fills the widgets made above. It may already show message boxes,
    // before the dialog itself is on the screen.
    Form_Load();
}

// Runs at the start and again after a system was added. It replaces a current picked in the menu
// with the one on disk; after an addition these are the same, as commit() has just written it.
void frmSystem::Form_Load() {
    cboSystem_->clear();
    cboVoltage_->clear();

    const ShuntRegister::Contents contents = ShuntRegister::read(programFolder_);
    const std::optional<Field> stored = SettingsFile::dialogRead(programFolder_);

    // A current the lamp cannot take (or none at all) is not offered as the target.
    TargetCurrent_ = contents.headerCurrent();
    if (TargetCurrent_ && !ShuntRegister::isValidCurrent(*TargetCurrent_))
        TargetCurrent_.reset();

    // The settings file holds no system name, so the system is found by working back from voltage
    // to resistance: 0.82 stored at 8.2 amperes gives 0.1 after rounding, which matches a system
    // of 0.1 ohms. The current is above 0 here, so the division is defined. Without a voltage or a
    // current, no system is looked for.
    const std::optional<double> v = stored ? stored->toNumber() : std::nullopt;
    std::optional<double> wanted;
    if (v && TargetCurrent_)
        wanted = NumberText::roundHalfAway(*v / static_cast<double>(*TargetCurrent_), 6);

    const ShuntRegister::Systems found = ShuntRegister::systemsOf(contents);
    int choice = -1;
    for (const ShuntRegister::System& system : found.systems) {
        cboSystem_->addItem(system.name);
        cboVoltage_->addItem(system.resistance.toText());
        const std::optional<double> r = system.resistance.toNumber();
        // The search runs to the end: of several matching systems the last one is chosen.
        if (r && wanted && NumberText::roundHalfAway(*r, 6) == *wanted)
            choice = cboSystem_->count() - 1;
    }
    // With no match the first system is preselected; with an empty list the index stays -1, which
    // cmdOK_Click() refuses.
    if (choice == -1 && cboSystem_->count() > 0)
        choice = 0;
    cboSystem_->setCurrentIndex(choice);

    checked_ = nullptr;
    if (TargetCurrent_) {
        const float c = *TargetCurrent_;
        // Exact comparison works because the current was narrowed to single: a register text of
        // 8.2 becomes the same value as 8.2f, while the double 8.2 would differ from it. Any other
        // valid current counts as Other.
        checked_ = c == 7.9f   ? mnu79Amps_
                   : c == 8.0f ? mnu80Amps_
                   : c == 8.2f ? mnu82Amps_
                               : mnuOtherCurrent_;
    }
    showMarks(checked_);
    // The three menu currents are shown with one decimal, as in the menu. Without a current
    // checked_ is null, none of the three matches, and showCurrent() empties the label.
    if (checked_ == mnu79Amps_)
        setCurrentText(amps(QStringLiteral("7.9")));
    else if (checked_ == mnu80Amps_)
        setCurrentText(amps(QStringLiteral("8.0")));
    else if (checked_ == mnu82Amps_)
        setCurrentText(amps(QStringLiteral("8.2")));
    else
        showCurrent();

    // Passes a missing or empty register without a word, since Add a System can make it; only an
    // unreadable one is reported. The messages come after the fields are filled, so the dialog's
    // state is complete while a box is open.
    if (const Result<void> serves = ShuntRegister::usable(contents, false); !serves)
        tell(serves.why());
    if (!found.problems.isEmpty())
        platform_.messageBox(found.problems.join(QStringLiteral("\r\n")), Platform::Buttons::Ok,
                             QString(), Platform::Icon::Warning);
}

// A null `checked` clears all four marks. setChecked() does not emit triggered(), so no click
// handler runs from here.
void frmSystem::showMarks(QAction* checked) {
    for (QAction* item : {mnu79Amps_, mnu80Amps_, mnu82Amps_, mnuOtherCurrent_})
        item->setChecked(item == checked);
}

void frmSystem::showCurrent() {
    setCurrentText(TargetCurrent_ ? amps(NumberText::generalSingle(*TargetCurrent_)) : QString());
}

void frmSystem::setCurrentText(const QString& text) {
    lblCurrent_->setText(text);
    // The layout was drawn for a small font: with a larger one the label moves right of
    // "Current :" and widens for a current typed with many digits, rather than hide either.
    const int gap = px(840) - px(120 + 600);
    // With the drawn font the label starts at pixel 56. If "Current :" ends at pixel 70, it starts
    // at 78 instead, keeping the gap of 8.
    const int left = std::max(px(840), Label1_->geometry().right() + 1 + gap);
    const int needed = lblCurrent_->fontMetrics().horizontalAdvance(text) + 2;
    // At least the drawn 65 pixels, more when the text needs it, but never past the right edge of
    // the client area, where a very long text is cut off.
    const int width = std::min(std::max(px(975), needed), client_->width() - left);
    lblCurrent_->setGeometry(left, px(360), width, px(255));
}

// Changes the dialog only; the register keeps its old current until a commit. Marking again also
// undoes the toggle when the item already chosen is clicked, which would otherwise lose its mark.
void frmSystem::setFixedCurrent(float current, QAction* item) {
    TargetCurrent_ = current;
    checked_ = item;
    showMarks(checked_);
    showCurrent();
}

void frmSystem::mnu79Amps_Click() {
    setFixedCurrent(7.9f, mnu79Amps_);
}
void frmSystem::mnu80Amps_Click() {
    setFixedCurrent(8.0f, mnu80Amps_);
}
void frmSystem::mnu82Amps_Click() {
    setFixedCurrent(8.2f, mnu82Amps_);
}

void frmSystem::mnuOtherCurrent_Click() {
    // The menu has already toggled the item's mark; only an accepted value moves it.
    showMarks(checked_);
    const QString typed = platform_.inputBox(QStringLiteral("Please Enter a Current Value"),
                                             QStringLiteral("Current"), QString());
    const std::optional<double> number = NumberText::parseNumber(typed);
    // Narrowed first, so that the value tested is the value kept. A text that is no number becomes
    // 0 here and is refused by the test on `number`.
    const float value = static_cast<float>(number.value_or(0.0));
    if (!number || !ShuntRegister::isValidCurrent(value)) {
        platform_.messageBox(typed + QStringLiteral(" is not a valid current value ! Current must "
                                                    "be between 0 and 8.3 Amps."),
                             Platform::Buttons::Ok, QString());
        return;
    }
    // A value typed here is marked as Other even when it equals a menu current: 8.2 moves the mark
    // to the 8.2 item only when Form_Load() next runs.
    TargetCurrent_ = value;
    checked_ = mnuOtherCurrent_;
    showMarks(checked_);
    showCurrent();
}

QString frmSystem::selectCurrentFirst() {
    return QStringLiteral("Please select a current in the menu Select Current first.");
}

void frmSystem::tell(const QString& text) {
    platform_.messageBox(text, Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
}

// Reloads only after a real addition. After a refusal or an exit, reloading would throw away a
// current picked in the menu but not yet written.
void frmSystem::mnuAddSystem_Click() {
    if (AddSystem())
        Form_Load();
}

// Gives nothing when the operator chooses to leave. A first empty answer is simply asked again;
// from the second one on, each empty answer brings the exit question, and No asks for the name
// once more. A name that cannot be stored starts the whole sequence afresh.
std::optional<QString> frmSystem::askForName() {
    const auto ask = [this] {
        return platform_.inputBox(QStringLiteral("Please Enter a Name For The New System "),
                                  QString(), QString());
    };
    for (;;) {
        QString name = ask();
        while (name.isEmpty()) {
            name = ask();
            if (name.isEmpty() &&
                platform_.messageBox(QStringLiteral("Do you want to exit ?"),
                                     Platform::Buttons::YesNo, QString()) == Platform::Button::Yes)
                return std::nullopt;
        }
        // A quote would end the field early and a line break would split the record.
        if (RecordStyle::canCarry(name))
            return name;
        tell(QStringLiteral("A system name cannot hold a double quote or a control character. "
                            "Please enter the name again."));
    }
}

// True only when the register holds the new system and the settings file its voltage. The new
// system thereby becomes the stand's setup at once, without OK, and the dialog stays open.
bool frmSystem::AddSystem() {
    // No current counts as 0, which isValidCurrent() refuses, so one test covers both cases.
    const float current = TargetCurrent_.value_or(0.0f);
    if (!ShuntRegister::isValidCurrent(current)) {
        tell(selectCurrentFirst());
        return false;
    }
    const QString notAdded = QStringLiteral("\r\nNo system was added.");
    // Refused before any question, so that nobody types a system that cannot be kept.
    if (const Result<void> serves =
            ShuntRegister::usable(ShuntRegister::read(programFolder_), false);
        !serves) {
        tell(serves.why() + notAdded);
        return false;
    }

    const std::optional<QString> name = askForName();
    if (!name)
        return false;
    const QString typed =
        platform_.inputBox(QStringLiteral("Please Enter the Calibrated Resistor Value"),
                           QStringLiteral("Resistor"), QString());
    // Stored as typed, so it must also be a text that a quoted field can carry ("0.1\t").
    const std::optional<float> resistance =
        RecordStyle::canCarry(typed) ? ShuntRegister::validResistance(typed) : std::nullopt;
    if (!resistance) {
        platform_.messageBox(typed + QStringLiteral(" is not a valid resistance value !"),
                             Platform::Buttons::Ok, QString());
        return false;
    }
    // A question, not a limit: 2 ohms pass silently, 2.5 ohms go in if the operator says Yes.
    if (*resistance > 2.0f &&
        platform_.messageBox(NumberText::generalSingle(*resistance) +
                                 QStringLiteral(" Ohms appears to be too large. May cause the "
                                                "system to over range.\r\nDo you still want to "
                                                "continue ?"),
                             Platform::Buttons::YesNo, QString()) != Platform::Button::Yes)
        return false;

    // The typed text goes in twice: once to compute the voltage, once as the field of the new
    // record.
    const Result<double> done = ShuntRegister::commit(programFolder_, current, typed,
                                                      ShuntRegister::NewSystem{*name, typed});
    // After LeftChanged the register does hold the new system, so the words that none was added
    // would be untrue and are left off.
    if (!done) {
        tell(done.why() +
             (done.failure().kind() == Failure::Kind::LeftChanged ? QString() : notAdded));
        return false;
    }
    gCalShuntVoltage_ = done.value();
    return true;
}

// Each check that fails returns before anything is written and leaves the dialog open for another
// try. The current needs no range check: every place here that sets TargetCurrent_ gives it a
// valid value or none.
void frmSystem::cmdOK_Click() {
    if (!TargetCurrent_) {
        tell(selectCurrentFirst());
        return;
    }
    const int selected = cboSystem_->currentIndex();
    if (selected < 0) {
        tell(QStringLiteral("There is no system to select yet. Please add one with Add a System "
                            "first."));
        return;
    }
    const QString resistance = cboVoltage_->itemText(selected);
    // The list shows systems as the register has them, whatever their resistance says; without
    // this check a text that is no number would count as 0 ohms and store a voltage of 0.
    if (!ShuntRegister::validResistance(resistance)) {
        tell(QStringLiteral("%1 is not a valid resistance value !\r\nThe system %2 cannot be used.")
                 .arg(resistance, cboSystem_->itemText(selected)));
        return;
    }
    // No system is added, so commit() needs a register that still has its header; it reads the
    // file again and fails if that has gone since Form_Load().
    const Result<double> done = ShuntRegister::commit(programFolder_, *TargetCurrent_, resistance);
    if (!done) {
        tell(done.why() + (done.failure().kind() == Failure::Kind::LeftChanged
                               ? QString()
                               : QStringLiteral("\r\nNothing was changed.")));
        return;
    }
    // Set before accept(), so that the caller finds the new voltage once the dialog has closed; it
    // is the value just stored on disk.
    gCalShuntVoltage_ = done.value();
    accept();
}
