#include "app/frmMain.h"

#include "app/Module1.h"
#include "app/ProgramFolderChoice.h"
#include "app/ReleaseDescription.h"
#include "app/RunStart.h"
#include "app/SignalWatch.h"
#include "common/DateText.h"
#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "common/NumberParse.h"
#include "common/Rounding.h"
#include "instruments/SerialLine.h"
#include "instruments/SupplyCommandSet.h"
#include "monitor/TrendPlot.h"
#include "platform/Platform.h"
#include "platform/Surface.h"
#include "settings/SettingsFile.h"
#include "setup/frmSystem.h"

#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <csignal>
#include <cstdio>

namespace {

constexpr int ClientWidth = 715;
constexpr int ClientHeight = 500;
constexpr int StatusBarHeight = 25;

QFont panelFont() {
    QFont f(QStringLiteral("Courier"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(13); // 9.75 pt at 96 dots per inch
    return f;
}

QFont plotFont() {
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

QIcon swatch(const QColor& color) {
    QPixmap pm(16, 16);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.fillRect(2, 2, 12, 12, color);
    p.setPen(Qt::black);
    p.drawRect(2, 2, 11, 11);
    return QIcon(pm);
}

} // namespace

frmMain::frmMain(Module1& module, Platform& platform, SerialLine& line,
                 const ReleaseDescription& release, QString programFolder, RunGuard& guard,
                 SignalWatch* signalWatch)
    : module_(module), platform_(platform), line_(line), link_(line, platform), release_(release),
      programFolder_(std::move(programFolder)), signals_(signalWatch),
      controller_(platform, link_, state_, stream_, programFolder_, release.supply(),
                  release.monitorOptions()),
      station_(platform, programFolder_, state_, release.programTitle()), passEvents_(station_),
      safety_(platform, line, programFolder_, guard, state_, release.supply().name(),
              release.programTitle(), controller_, station_),
      sheet_(release, platform, line, state_, programFolder_, station_, safety_), judge_(station_),
      view_(*this, platform, release.monitorOptions(), safety_, sheet_, judge_),
      runStatus_(*this, sheet_) {
    // What a pass changed is said first; the safety may refuse a step before anyone else
    // hears of it, and the sheet completes a run only once the safety has its record; the view
    // shows what the others made of the pass.
    stream_.add(passEvents_);
    stream_.add(safety_);
    stream_.add(sheet_);
    stream_.add(judge_);
    stream_.add(station_);
    stream_.add(view_);
    stream_.add(runStatus_);
    controller_.setSignalCheck([this] { handleSignals(); });
    safety_.onSettled([this](const RunRecovery::Outcome& out) { runStatus_.settled(out); });

    setWindowTitle(release_.mainCaption());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* client = new QWidget(this);
    client->setFixedSize(ClientWidth, ClientHeight - StatusBarHeight);
    setCentralWidget(client);

    Picture1_ = new Surface(QSize(713, 177), panelFont(), client);
    Picture1_->move(0, 0);
    Picture1_->setObjectName(QStringLiteral("Picture1"));
    Picture2_ = new Surface(QSize(713, 185), plotFont(), client);
    Picture2_->move(0, 208);
    Picture2_->setObjectName(QStringLiteral("Picture2"));

    // The legend sits on the plot; it only shows, it takes no input.
    Frame10_ = new QFrame(Picture2_);
    Frame10_->setGeometry(448, 148, 183, 34);
    Frame10_->setFrameShape(QFrame::NoFrame);
    Frame10_->setAttribute(Qt::WA_TransparentForMouseEvents);
    lsvLegend_ = new QTreeWidget(Frame10_);
    lsvLegend_->setGeometry(0, 0, 183, 33);
    lsvLegend_->setColumnCount(2);
    lsvLegend_->setHeaderLabels({QStringLiteral("Colors"), QStringLiteral("Description")});
    lsvLegend_->setHeaderHidden(true);
    lsvLegend_->setRootIsDecorated(false);
    // Two rows of 16 pixels fill the legend's 33 without a scroll bar.
    lsvLegend_->setIconSize(QSize(12, 12));
    lsvLegend_->setFrameShape(QFrame::Box);
    lsvLegend_->setUniformRowHeights(true);
    lsvLegend_->setStyleSheet(QStringLiteral("QTreeView::item { height: 15px; padding: 0px; }"));
    lsvLegend_->setFocusPolicy(Qt::NoFocus);
    lsvLegend_->setColumnWidth(0, 24);
    lsvLegend_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lsvLegend_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lsvLegend_->setFont(plotFont());
    lsvLegend_->setObjectName(QStringLiteral("lsvLegend"));

    cmdStart_ = new QPushButton(QStringLiteral("&Turn Lamp On and Monitor"), client);
    cmdStart_->setGeometry(0, 400, 713, 33);
    cmdStart_->setObjectName(QStringLiteral("cmdStart"));
    cmdQuit_ = new QPushButton(QStringLiteral("Turn &Lamp Off"), client);
    cmdQuit_->setGeometry(0, 440, 713, 33);
    cmdQuit_->setObjectName(QStringLiteral("cmdQuit"));
    cmdQuit_->setEnabled(false);
    connect(cmdStart_, &QPushButton::clicked, this, [this] { cmdStart_Click(); });
    connect(cmdQuit_, &QPushButton::clicked, this, [this] { cmdQuit_Click(); });

    mnuFile_ = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* exit = mnuFile_->addAction(QStringLiteral("E&xit"));
    connect(exit, &QAction::triggered, this, [this] { confirmExit(); });

    mnuComm_ = menuBar()->addMenu(QStringLiteral("&Comm"));
    for (int n = 1; n <= 4; ++n) {
        mnuCommItems_[n - 1] = mnuComm_->addAction(QStringLiteral("Comm%1").arg(n));
        mnuCommItems_[n - 1]->setCheckable(true);
        connect(mnuCommItems_[n - 1], &QAction::triggered, this, [this, n] { mnuComm_Click(n); });
    }
    mnuOther_ = mnuComm_->addAction(QStringLiteral("Other"));
    mnuOther_->setCheckable(true);
    connect(mnuOther_, &QAction::triggered, this, [this] { mnuOther_Click(); });

    mnuSystem_ = menuBar()->addMenu(QStringLiteral("&System"));
    QAction* setSystem = mnuSystem_->addAction(QStringLiteral("S&et System"));
    connect(setSystem, &QAction::triggered, this, [this] { mnuSetSystem_Click(); });

    QStatusBar* sb = statusBar();
    sb->setObjectName(QStringLiteral("sbStatusBar"));
    sb->setFixedHeight(StatusBarHeight);
    sb->setSizeGripEnabled(false);
    statusPanel_ = new QLabel(QStringLiteral("Status"));
    datePanel_ = new QLabel;
    timePanel_ = new QLabel;
    datePanel_->setMinimumWidth(90);
    timePanel_->setMinimumWidth(70);
    datePanel_->setAlignment(Qt::AlignCenter);
    timePanel_->setAlignment(Qt::AlignCenter);
    lblRunState_ = new QLabel;
    lblRunState_->setObjectName(QStringLiteral("lblRunState"));
    lblRunState_->setAlignment(Qt::AlignCenter);
    sb->addWidget(statusPanel_, 1);
    sb->addPermanentWidget(lblRunState_);
    sb->addPermanentWidget(datePanel_);
    sb->addPermanentWidget(timePanel_);
    clock_ = new QTimer(this);
    connect(clock_, &QTimer::timeout, this, [this] { refreshClock(); });
    clock_->start(1000);
    refreshClock();
    runStatus_.refresh();

    setFixedSize(sizeHint());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

frmMain::~frmMain() = default;

const SupplyCommandSet& frmMain::supply() const {
    return release_.supply();
}

DvmReading::Outcome frmMain::ReadDvmAverage(int channel, int count) {
    return controller_.ReadDvmAverage(channel, count);
}

QString frmMain::dataFolder() const {
    return FileUtil::dataFolder(programFolder_);
}

QAction* frmMain::commItem(int number) const {
    return number >= 1 && number <= 4 ? mnuCommItems_[number - 1] : nullptr;
}

QString frmMain::statusText() const {
    return statusPanel_->text();
}

int frmMain::checkedCommItem() const {
    for (int n = 1; n <= 4; ++n)
        if (mnuCommItems_[n - 1]->isChecked())
            return n;
    return mnuOther_->isChecked() ? 5 : 0;
}

void frmMain::setStatusText(const QString& text) {
    statusPanel_->setText(text);
    // A long text (the elapsed time and every reason a pass gives) runs past the window's
    // edge; the panel's tooltip keeps the whole of it.
    const bool cut = statusWidth(text) > statusPanel_->contentsRect().width();
    statusPanel_->setToolTip(cut ? text : QString());
}

// The elapsed time changes at every pass and the rest of the text seldom does: where the font's
// digits are all one width, a text is as wide as the same text with every digit a 0, and that
// is measured only when it changes. Measuring at every pass cost a fifth of a pass.
int frmMain::statusWidth(const QString& text) {
    const QFontMetrics metrics = statusPanel_->fontMetrics();
    if (!tabularDigits_) {
        // Ten of a digit, and all ten mixed, so that a fraction of a pixel shows.
        const int zeros = metrics.horizontalAdvance(QString(10, u'0'));
        bool same = metrics.horizontalAdvance(QStringLiteral("0123456789")) == zeros;
        for (char16_t digit = u'1'; same && digit <= u'9'; ++digit)
            same = metrics.horizontalAdvance(QString(10, QChar(digit))) == zeros;
        tabularDigits_ = same;
    }
    if (!*tabularDigits_)
        return metrics.horizontalAdvance(text);
    QString key = text;
    for (QChar& c : key)
        if (c >= u'1' && c <= u'9')
            c = u'0';
    if (key != widthKey_) {
        widthKey_ = key;
        keyWidth_ = metrics.horizontalAdvance(key);
    }
    return keyWidth_;
}

void frmMain::setRunField(const QString& text, const QString& toolTip) {
    if (lblRunState_->toolTip() != toolTip)
        lblRunState_->setToolTip(toolTip);
    if (lblRunState_->text() == text)
        return;
    lblRunState_->setText(text);
    // The ramps and the run start's waits process no events: without this a lamp being ramped
    // down would be shown monitored until the ramp-down had ended.
    QStatusBar* sb = statusBar();
    if (!sb->isVisible())
        return;
    if (QLayout* layout = sb->layout())
        layout->activate();
    sb->repaint();
}

void frmMain::setRunMenusEnabled(bool enabled) {
    mnuComm_->setEnabled(enabled);
    mnuComm_->menuAction()->setEnabled(enabled);
    mnuSystem_->setEnabled(enabled);
    mnuSystem_->menuAction()->setEnabled(enabled);
}

void frmMain::setStartEnabled(bool enabled) {
    cmdStart_->setEnabled(enabled);
}

void frmMain::setQuitEnabled(bool enabled) {
    cmdQuit_->setEnabled(enabled);
}

void frmMain::refreshClock() {
    const QDateTime now = platform_.now();
    datePanel_->setText(NumberText::date(now.date()));
    timePanel_->setText(NumberText::time(now.time()));
}

bool frmMain::event(QEvent* e) {
    // The first activation opens a modal dialog, so it waits until the showing is done.
    // Without a window manager no window is ever activated: showing counts as the first.
    if ((e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) && !module_.gMainShown) {
        QTimer::singleShot(0, this, [this] {
            if (!module_.gMainShown)
                Form_Activate();
        });
    } else if (e->type() == QEvent::WindowActivate) {
        Form_Activate();
    }
    return QMainWindow::event(e);
}

void frmMain::closeEvent(QCloseEvent* e) {
    e->ignore();
    confirmExit();
}

void frmMain::Form_Activate() {
    if (!module_.gMainShown) {
        module_.gMainShown = true;
        SetUpMainWindow();
        return;
    }
    takeCalShuntVoltage();
}

void frmMain::takeCalShuntVoltage() {
    state_.CalShuntVoltage = static_cast<float>(module_.gCalShuntVoltage);
}

void frmMain::SetUpMainWindow() {
    QDir().mkpath(dataFolder());
    safety_.startUp(release_.supply());
    judge_.setRule(station_.settings().lampRule);

    const SettingsFile::StartupValues settings = SettingsFile::startupRead(programFolder_);
    module_.gCalShuntVoltage = settings.voltage;

    if (module_.gCalShuntVoltage == 0.0) {
        frmSystem dialog(platform_, programFolder_, module_.gCalShuntVoltage, release_.systemLook(),
                         this);
        platform_.showModal(dialog);
    }

    // A port text such as "3" or "2.5" gives its leading number, halves going to even;
    // a number the line refuses leaves the port as it was.
    const double leading = NumberText::leadingValue(settings.port.toText());
    if (std::isfinite(leading) && std::fabs(leading) < 32768.0)
        line_.setPortNumber(static_cast<int>(NumberText::roundHalfEven(leading)));
    checkCommItem(line_.portNumber());

    takeCalShuntVoltage();

    lsvLegend_->clear();
    auto* blue = new QTreeWidgetItem(lsvLegend_);
    blue->setIcon(0, swatch(QColor(0, 0, 255)));
    blue->setData(0, Qt::UserRole, QStringLiteral("Blue"));
    blue->setText(1, QStringLiteral("Lamp Voltage"));
    auto* red = new QTreeWidgetItem(lsvLegend_);
    red->setIcon(0, swatch(QColor(255, 0, 0)));
    red->setData(0, Qt::UserRole, QStringLiteral("Red"));
    red->setText(1, QStringLiteral("% Diff From Target Current"));

    TrendPlot::printPercentLabels(*Picture2_, TrendPlot::InnerLabels::OnGuideLines);
    // Said where the operator looks, as standard error said it at the start.
    if (const Result<void> writable = ProgramFolderChoice::checkWritable(programFolder_); !writable)
        setStatusText(writable.why() + QStringLiteral("; settings and records cannot be saved."));
    setUpDone_ = true;
}

void frmMain::checkCommItem(int number) {
    showCommMark(number >= 1 && number <= 4 ? mnuCommItems_[number - 1] : mnuOther_);
}

void frmMain::showCommMark(QAction* item) {
    commMark_ = item;
    for (QAction* each : mnuCommItems_)
        each->setChecked(each == item);
    mnuOther_->setChecked(mnuOther_ == item);
    // The mark follows the port's number, and the run's field with it.
    runStatus_.refresh();
}

void frmMain::refuseOpenPortChange() {
    platform_.messageBox(QStringLiteral("The port cannot be changed while a run is using it."),
                         Platform::Buttons::Ok, QString());
}

void frmMain::mnuComm_Click(int number) {
    // The menu has already flipped the item's mark; only an accepted choice may move it.
    showCommMark(commMark_);
    // Only an open port refuses 1 to 4: it stays on its number, and its mark with it, until the
    // run ends.
    if (!line_.setPortNumber(number)) {
        refuseOpenPortChange();
        return;
    }
    checkCommItem(number);
}

void frmMain::mnuOther_Click() {
    showCommMark(commMark_);
    const QString answer =
        platform_.inputBox(QStringLiteral("Enter The Comm. Port Number:"), QString(), QString());
    const std::optional<double> value = NumberText::parseNumber(answer);
    const long long number = value ? NumberText::roundHalfEven(*value) : 0;
    const bool aNumber = value && number > 0 && number <= 32767;
    if (aNumber && line_.isOpen()) {
        refuseOpenPortChange();
        return;
    }
    // A number beyond the ports this program can open gets the same message as one that is no
    // port number at all.
    if (!aNumber || !line_.setPortNumber(static_cast<int>(number))) {
        platform_.messageBox(answer + QStringLiteral(" is not a valid comm. port number"),
                             Platform::Buttons::Ok, QString());
        return;
    }
    showCommMark(mnuOther_);
}

void frmMain::mnuSetSystem_Click() {
    frmSystem dialog(platform_, programFolder_, module_.gCalShuntVoltage, release_.systemLook(),
                     this);
    platform_.showModal(dialog);
    // The window's activation after the dialog closes takes the voltage over; where no window
    // is ever activated (no window manager, virtual time) this does it.
    Form_Activate();
}

Result<void> frmMain::SaveLampCal() {
    return SettingsFile::SaveLampCal(programFolder_, line_.portNumber(), state_.CalShuntVoltage);
}

void frmMain::confirmExit() {
    const Platform::Button answer = platform_.messageBox(
        QStringLiteral("If the lamp is on, data will be lost.\r\nDo you still want to quit ?"),
        Platform::Buttons::YesNo, QString(), Platform::Icon::Question);
    if (answer != Platform::Button::Yes)
        return;
    controller_.requestEnd({EndRequest::Reason::Exit, {}});
    const Result<void> saved = SaveLampCal();
    LampOff();
    // Reported only now, so that no box stands between the operator's Yes and the ramp-down.
    if (!saved)
        platform_.messageBox(
            QStringLiteral("The settings could not be saved to %1").arg(saved.why()),
            Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
    platform_.endProgram();
}

void frmMain::cmdStart_Click() {
    runActive_ = true;
    RunStart run(*this, release_, controller_, safety_);
    run.run();
    runActive_ = false;
    // A run ended by a signal: the settings are saved as at exit and the program ends.
    if (controller_.signalled())
        endWithoutBox();
}

void frmMain::cmdQuit_Click() {
    const Platform::Button answer = platform_.messageBox(
        QStringLiteral("Are you sure you want to quit ?"), Platform::Buttons::YesNo, QString());
    if (answer != Platform::Button::Yes)
        return;
    controller_.requestEnd({EndRequest::Reason::LampOff, {}});
}

void frmMain::LampOff() {
    controller_.LampOff();
}

bool frmMain::endRequested() {
    return controller_.endRequested();
}

void frmMain::handleSignals() {
    if (!signals_)
        return;
    for (const int number : signals_->take())
        onSignal(number);
}

void frmMain::onSignal(int number) {
    const char* name = number == SIGTERM  ? "SIGTERM"
                       : number == SIGINT ? "SIGINT"
                       : number == SIGHUP ? "SIGHUP"
                                          : "a signal";
    station_.logEvent(EventKind::Signal,
                      QStringLiteral("%1 received: the program ends the safe way")
                          .arg(QString::fromLatin1(name)));
    // A second signal changes nothing: a ramp-down under way is never cut short.
    if (controller_.signalled())
        return;
    const EndRequest request{EndRequest::Reason::Signal, QString::fromLatin1(name)};
    if (!runActive_) {
        controller_.requestEnd(request);
        endWithoutBox();
        return;
    }
    platform_.cancelBoxes();
    controller_.requestEnd(request);
}

void frmMain::endWithoutBox() {
    // Before the settings were read there is nothing of them to save, and writing then would
    // lose the stored voltage.
    if (setUpDone_) {
        if (const Result<void> saved = SaveLampCal(); !saved)
            std::fprintf(stderr, "The settings could not be saved to %s\n",
                         qPrintable(saved.why()));
    }
    LampOff();
    platform_.endProgram();
}
