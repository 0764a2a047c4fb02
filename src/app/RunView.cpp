/*
 * Shows a run in the window as its notifications arrive. loopBegins() builds the panel and the
 * plot, passBegins() and passDone() draw into them, and the ramp callbacks switch the buttons and
 * menus. The conditions and elapsed text of the latest pass are kept, so that the ramp-down can
 * show the same status once more without the lamp's part.
 */
#include "app/RunView.h"

#include "app/LampJudge.h"
#include "app/RunSafety.h"
#include "app/RunSheetWriter.h"
#include "app/frmMain.h"
#include "common/DateText.h"
#include "common/NumberFormat.h"
#include "platform/Platform.h"
#include "run/ElapsedTime.h"

namespace {

constexpr int PanelRowsPerPage = 11;

} // namespace

QString RunView::lampText(const LampVerdict& v) {
    using State = LampVerdict::State;
    switch (v.state) {
    case State::Unknown:
        return {};
    case State::Dark:
        return QStringLiteral("lamp dark since %1: the lamp voltage is at or below %2 V")
            .arg(NumberText::time(v.since.time()),
                 NumberText::plainSingle(static_cast<float>(v.floorVolts)));
    case State::Stable:
        return QStringLiteral("lamp stable since ") + NumberText::time(v.since.time());
    case State::NotJudged:
        return QStringLiteral("lamp not judged: too few measurements over the last %1")
            .arg(LampJudge::minutesText(v.windowMinutes));
    case State::WarmingUp:
        return QStringLiteral("lamp warming up: voltage drifting ") + LampJudge::driftText(v.drift);
    case State::DriftedOut:
        return QStringLiteral("lamp drifted out: voltage drifting ") +
               LampJudge::driftText(v.drift);
    }
    // Reached only when no case matches, since each case returns.
    return {};
}

void RunView::rampUpBegins() {
    w_.setRunMenusEnabled(false);
}

void RunView::rampHeld(float at, const QString& why) {
    w_.setStatusText(QStringLiteral("Ramp held at %1 A: %2").arg(NumberText::plainSingle(at), why));
}

void RunView::loopBegins() {
    // emplace() replaces what an earlier loop left, so each loop starts with its own panel and
    // plot.
    panel_.emplace(w_.Picture1(), options_.lampVoltageDecimals);
    plot_.emplace(w_.Picture2(), options_.recentreVoltScale);
    PanelRows_ = 0;
    // Without this, a ramp-down before the first pass would repeat the status of an earlier loop.
    lastPass_.reset();
    panel_->clearWithHeader();
    plot_->clear();
    w_.setQuitEnabled(true);
    w_.setStartEnabled(false);
}

void RunView::passBegins(int) {
    if (plot_)
        plot_->DrawPlotGrid();
}

void RunView::passDone(const PassReport& pass) {
    // Both exist only once loopBegins() has run; a pass reported before that is not shown.
    if (!panel_ || !plot_)
        return;
    panel_->PrintPanelRow(pass.pass, platform_.now().time(), pass.calShuntVoltage,
                          pass.shuntVoltage, pass.lampVoltage, pass.percentDifference);
    plot_->PlotPass(pass.pass, pass.lampVoltage, pass.percentDifference);

    ElapsedTime::Conditions c;
    c.runFileProblem = pass.recordProblem;
    c.sheetProblem = sheet_.problem();
    c.lineFailed = pass.lineFailed;
    c.lineBack = pass.lineBack;
    // While the line is down its own message says why nothing is corrected.
    c.noCorrection = pass.lineFailed ? QString() : pass.refusedWhy;
    c.noGuard = safety_.guardNote().noGuard;
    c.guardBack = safety_.guardNote().guardBack;
    c.lamp = lampText(judge_.verdict());
    c.lampDark = judge_.verdict().state == LampVerdict::State::Dark;
    c.otherInstruments = pass.otherInstruments;
    w_.setStatusText(ElapsedTime::statusText(pass.elapsedText, c));
    // Moved only after the status text has been built from it, because the move may leave its
    // strings empty.
    lastPass_ = std::move(c);
    lastElapsed_ = pass.elapsedText;

    // The eleventh row brings the count back to 0, and the next pass prints under a fresh header.
    if (++PanelRows_ == PanelRowsPerPage) {
        PanelRows_ = 0;
        panel_->clearWithHeader();
    }
}

void RunView::rampDownBegins(const EndRequest&, bool inRun) {
    w_.setQuitEnabled(false);
    // Outside a run, or before any pass, there is no status to repeat and the text stays as it is.
    if (!inRun || !lastPass_)
        return;
    lastPass_->lamp.clear();
    w_.setStatusText(ElapsedTime::statusText(lastElapsed_, *lastPass_));
    lastPass_.reset();
}

void RunView::rampDownEnded(const RampDownEnd&) {
    w_.setStartEnabled(true);
    w_.setRunMenusEnabled(true);
}
