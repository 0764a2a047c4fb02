#pragma once

#include "instruments/AdapterIdentity.h"
#include "record/RunSheet.h"
#include "run/RunObserver.h"

#include <QString>

#include <optional>

class Platform;
class ReleaseDescription;
class RunSafety;
class SerialLine;
class StationReport;
struct RunState;

// The run's sheet as the program writes it beside the run file: begun at the first record
// with who ran what with which instruments, told of every record after it, and completed when
// the program's own ramp-down ends the run (the button, the exit, a signal). A run the
// ramp-down leaves on is completed by whoever ends it later (the guard, the next start's or the
// next run's recovery). A sheet that cannot be written never stops the run: it is an event line
// once, and the status bar's while it lasts.
class RunSheetWriter : public RunObserver {
public:
    RunSheetWriter(const ReleaseDescription& release, Platform& platform, const SerialLine& line,
                   const RunState& state, QString programFolder, StationReport& station,
                   const RunSafety& safety);

    // Why the sheet could not be written, while it cannot; empty when it can.
    const QString& problem() const { return problem_; }

    // --- RunObserver ---
    void identified(const QString& dvmReply, const QString& adapter) override;
    Result<void> runBegins(const QDateTime& start) override;
    void targetRead(float current) override;
    void firstRecordWritten(const QDateTime& at) override;
    void passDone(const PassReport& pass) override;
    void rampDownBegins(const EndRequest& how, bool inRun) override;
    void rampDownEnded(const RampDownEnd& end) override;

private:
    RunSheetStart startAt(const QDateTime& at) const;
    void said(const Result<void>& written);

    const ReleaseDescription& release_;
    Platform& platform_;
    const SerialLine& line_;
    const RunState& state_;
    QString programFolder_;
    StationReport& station_;
    const RunSafety& safety_;

    std::optional<RunSheet> sheet_; // the run's
    // The run's, as its start found them.
    QString dvmIdentity_;
    AdapterIdentity adapter_;
    QString device_;
    int port_ = 0;
    float target_ = 0;
    bool inRun_ = false;       // a run began, and its sheet is not completed yet
    bool firstRecord_ = false; // this pass began the sheet
    QString endedBy_;          // how the run's ramp-down came about
    QString problem_;
};
