#pragma once

#include "app/LampJudge.h"
#include "app/PassEvents.h"
#include "app/RunSafety.h"
#include "app/RunSheetWriter.h"
#include "app/RunStatusField.h"
#include "app/RunView.h"
#include "app/StationReport.h"
#include "common/FileUtil.h"
#include "common/RunState.h"
#include "instruments/DvmReading.h"
#include "instruments/Link.h"
#include "run/RunController.h"

#include <QMainWindow>

#include <memory>
#include <optional>

class Module1;
class Platform;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;
class ReleaseDescription;
class RunGuard;
class SerialLine;
class SignalWatch;
class Surface;

// The main window: text panel, trend plot, the two run buttons, the menus and the status
// bar. It owns the serial line's use, the state of a run and the run itself (its controller)
// with the run's observers: its safety, the lamp's judge, the station and the window's view.
// Its handlers ask the controller; none of them runs a run's step itself.
class frmMain : public QMainWindow {
public:
    // `guard` watches over each run from outside the program; `signalWatch`, when given, are the
    // requests to end that the window heeds.
    frmMain(Module1& module, Platform& platform, SerialLine& line,
            const ReleaseDescription& release, QString programFolder, RunGuard& guard,
            SignalWatch* signalWatch = nullptr);
    ~frmMain() override;

    // --- handlers; tests call them directly ---
    // Runs each time the window becomes active: the first time SetUpMainWindow, later the
    // copy of the calibrated shunt voltage.
    void Form_Activate();
    void cmdStart_Click();
    void cmdQuit_Click();
    void mnuComm_Click(int number); // "Comm1" to "Comm4"
    void mnuOther_Click();
    void mnuSetSystem_Click();
    // The exit confirmation; on Yes the program ends and this never returns.
    void confirmExit();
    // Reads the signals that came (SIGTERM, SIGINT, SIGHUP) and heeds each: outside a run the
    // program ends as File, Exit answered Yes would end it, without the box; in a run, the run
    // ends the safe way first.
    void handleSignals();

    // Ramps the supply down from SupplyCurrent, in a run or not (the controller's).
    void LampOff();
    // The averaged DVM reading of the run start and the loop (the controller's).
    DvmReading::Outcome ReadDvmAverage(int channel, int count);
    // Whether the program has been asked to end (a signal): the run stops at its next step.
    bool endRequested();

    // --- what a run shows and touches ---
    RunState& state() { return state_; }
    Link& link() { return link_; }
    Platform& platform() { return platform_; }
    const SupplyCommandSet& supply() const;
    QString programFolder() const { return programFolder_; }
    Surface& Picture1() { return *Picture1_; }
    Surface& Picture2() { return *Picture2_; }
    // The first panel of the status bar.
    void setStatusText(const QString& text);
    // The run's field in the status bar: where the run stands, and (in its tooltip, rich
    // text) which run it is. Shown at once, as the ramps process no events.
    void setRunField(const QString& text, const QString& toolTip);
    // The Comm and System menus together.
    void setRunMenusEnabled(bool enabled);
    void setStartEnabled(bool enabled);
    void setQuitEnabled(bool enabled);

    // --- for the run start, the tests and the tools ---
    Module1& module() { return module_; }
    const ReleaseDescription& release() const { return release_; }
    QString dataFolder() const;
    // The run: its phase, its steps and its endings.
    RunController& controller() { return controller_; }
    // The run's journal, lock, guard and records.
    RunSafety& safety() { return safety_; }
    // The event log, the event command and the figures.
    StationReport& station() { return station_; }
    QPushButton* cmdStart() const { return cmdStart_; }
    QPushButton* cmdQuit() const { return cmdQuit_; }
    QMenu* mnuComm() const { return mnuComm_; }
    QMenu* mnuSystem() const { return mnuSystem_; }
    QAction* commItem(int number) const; // 1..4
    QAction* mnuOther() const { return mnuOther_; }
    QTreeWidget* lsvLegend() const { return lsvLegend_; }
    QString statusText() const;
    QLabel* lblRunState() const { return lblRunState_; }
    // The number the checked Comm item names (5 for "Other"), or 0 when none is checked.
    int checkedCommItem() const;
    // Shows the platform clock's date and time in the status bar, as a timer does every
    // second while Qt's own event loop runs.
    void refreshClock();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void SetUpMainWindow();
    // The run's CalShuntVoltage: gCalShuntVoltage rounded to a single. Nothing else sets it.
    void takeCalShuntVoltage();
    Result<void> SaveLampCal();
    void onSignal(int number);
    // File, Exit answered Yes, without the box: the program ends.
    void endWithoutBox();
    void checkCommItem(int number);
    // Marks exactly `item` among the Comm items.
    void showCommMark(QAction* item);
    void refuseOpenPortChange();
    // How wide the status panel's font sets `text`.
    int statusWidth(const QString& text);

    Module1& module_;
    Platform& platform_;
    SerialLine& line_;
    Link link_;
    const ReleaseDescription& release_;
    QString programFolder_;
    RunState state_;

    Surface* Picture1_ = nullptr;
    Surface* Picture2_ = nullptr;
    QFrame* Frame10_ = nullptr;
    QTreeWidget* lsvLegend_ = nullptr;
    QPushButton* cmdStart_ = nullptr;
    QPushButton* cmdQuit_ = nullptr;
    QMenu* mnuFile_ = nullptr;
    QMenu* mnuComm_ = nullptr;
    QMenu* mnuSystem_ = nullptr;
    QAction* mnuCommItems_[4] = {};
    QAction* mnuOther_ = nullptr;
    QAction* commMark_ = nullptr; // the Comm item that carries the mark
    QLabel* statusPanel_ = nullptr;
    std::optional<bool> tabularDigits_; // the status font's digits are all one width
    QString widthKey_;                  // the status text last measured, its digits 0
    int keyWidth_ = 0;
    QLabel* lblRunState_ = nullptr;
    QLabel* datePanel_ = nullptr;
    QLabel* timePanel_ = nullptr;
    QTimer* clock_ = nullptr;

    SignalWatch* signals_;
    RunStream stream_;
    RunController controller_;
    StationReport station_;
    PassEvents passEvents_;
    RunSafety safety_;
    RunSheetWriter sheet_;
    LampJudge judge_;
    RunView view_;
    RunStatusField runStatus_;
    bool setUpDone_ = false; // the first activation has read the settings
    bool runActive_ = false; // "&Turn Lamp On and Monitor" is under way
};
