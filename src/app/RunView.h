#pragma once

#include "monitor/TextPanel.h"
#include "monitor/TrendPlot.h"
#include "run/ElapsedTime.h"
#include "run/MonitorOptions.h"
#include "run/RunObserver.h"

#include <QString>

#include <optional>

class LampJudge;
class Platform;
class RunSafety;
class RunSheetWriter;
class frmMain;
struct LampVerdict;

// What the window shows of a run: the rows of readings on Picture1, the trend plot on
// Picture2, the status bar's first panel after every pass (with what the guard and the lamp's
// judge make of it), and the run's buttons and menus as the run goes from phase to phase.
class RunView : public RunObserver {
public:
    RunView(frmMain& window, Platform& platform, MonitorOptions options, const RunSafety& safety,
            const RunSheetWriter& sheet, const LampJudge& judge)
        : w_(window), platform_(platform), options_(options), safety_(safety), sheet_(sheet),
          judge_(judge) {}

    // How the lamp stands, in the status bar's words ("lamp stable since 10:42:07"); empty
    // when nothing can be said of it yet.
    static QString lampText(const LampVerdict& verdict);

    void rampUpBegins() override;
    void rampHeld(float at, const QString& why) override;
    void loopBegins() override;
    void passBegins(int pass) override;
    void passDone(const PassReport& pass) override;
    void rampDownBegins(const EndRequest& how, bool inRun) override;
    void rampDownEnded(const RampDownEnd& end) override;

private:
    frmMain& w_;
    Platform& platform_;
    const MonitorOptions options_;
    const RunSafety& safety_;
    const RunSheetWriter& sheet_;
    const LampJudge& judge_;
    std::optional<TextPanel> panel_; // the loop's
    std::optional<TrendPlot> plot_;
    int PanelRows_ = 0;
    // What the last pass of the loop said, for the ramp-down to say it again without the
    // lamp's warm-up, which ends with the run.
    std::optional<ElapsedTime::Conditions> lastPass_;
    QString lastElapsed_;
};
