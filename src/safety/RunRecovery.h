#pragma once

#include "safety/EventLog.h"
#include "safety/RunJournal.h"

#include <QString>

#include <functional>
#include <optional>

class DeviceMark;
class Link;
class Platform;
class SerialLine;
class SupplyCommandSet;

// Who settles a run: whether anybody is asked, and who is told what went wrong.
class RecoveryPolicy {
public:
    enum class Answer {
        RampDown,          // ramp it down now
        SwitchedOffByHand, // the operator's word: the supply is off
        Leave,             // leave it standing: no new run meanwhile
    };
    virtual ~RecoveryPolicy();
    // The question about a run whose journal stands, with what is known of it; nothing where
    // there is nobody to ask (the guard), which ramps down.
    virtual std::optional<Answer> ask(const QString& whatIsKnown) = 0;
    // What the person at the program must know now (a box); the guard has the event log only.
    virtual void tell(const QString& text) = 0;
};

// The guard's: nobody to ask, nobody to tell but the event log.
class UnattendedPolicy : public RecoveryPolicy {
public:
    std::optional<Answer> ask(const QString&) override { return std::nullopt; }
    void tell(const QString&) override {}
};

// A run that stands in a program folder — its journal is there — and has no live program to
// end it, settled by the one procedure the guard, the program's start and its run start
// share: the journal read (the newer of the one on the disk and the one the guard heard), a
// record that is all it still owes written at once, otherwise the question (where someone is
// asked), the run's own device opened (what waited there dropped), its DVM asked who it is
// before any supply command, the release's ramp-down from the last current (each step the
// supply took in the journal; the zero commands at once for a current that is no lamp's),
// the reading that confirms the supply off against the run's own readings, and only then the
// run declared ended: its end line, its lamp test log record, the journal removed. Whatever
// stops it short leaves the journal standing and says why. The caller holds the folder's lock.
class RunRecovery {
public:
    enum class Who { Guard, Start, RunStart };

    struct Setup {
        Who who = Who::Start;
        QString programFolder;
        // The release's commands, for a journal that names none it knows (a start only).
        const SupplyCommandSet* ownSupply = nullptr;
        // One event-log line.
        std::function<void(EventKind, const QString&)> log;
        // Marks of the runs' devices for the whole computer; none where there are none.
        const DeviceMark* deviceMark = nullptr;
        // How long a dead program's hold on the port may keep it from opening (the guard).
        int portWaitMs = 0;
    };

    struct Outcome {
        enum class Kind {
            NoJournal,       // nothing stood
            Ended,           // lamp off (or off by hand), recorded, the journal removed
            RecordOwed,      // lamp off, but the record could not be written: journal marked
            Left,            // the operator left it standing
            NotReached,      // nothing (more) could be sent: the journal stays
            NotConfirmedOff, // ramped down, but current still flows: the journal stays
        };
        Kind kind = Kind::NoJournal;
        bool lampOff() const { return kind == Kind::Ended || kind == Kind::RecordOwed; }
        // The run as it stood (its lamp and program, for the figures), when known.
        std::optional<RunJournal> journal;
    };

    RunRecovery(Setup setup, Platform& platform, SerialLine& line);

    // Settles the run whose journal stands (or, for the guard, the one it heard of). The line
    // is given back as it was: port number, kept device, closed.
    Outcome run(RecoveryPolicy& policy, const std::optional<RunJournal>& heard = std::nullopt);

    // What the question says of a run, for every asker alike.
    static QString question(const RunJournal& journal, const QString& programFolder, Who who);

private:
    struct Step;
    Outcome rampDown(RecoveryPolicy& policy, RunJournal& journal, bool readable);
    Outcome declareEnded(RecoveryPolicy& policy, RunJournal& journal, bool readable,
                         const char* how, const QString& done);
    void logEnd(RunJournal& journal, bool readable, const char* how);
    // The run's sheet completed from the files, as its program could not complete it.
    void completeSheet(const RunJournal& journal, bool readable, const char* how, bool recorded);
    void removeJournal(const RunJournal& journal);
    void writeJournal(const RunJournal& journal, bool readable);
    // The run's words for the event log ("the run of lamp "X" on Comm 2").
    QString runText(const RunJournal& journal, bool readable) const;
    QString lead(const RunJournal& journal, bool readable) const;
    void fail(RecoveryPolicy& policy, EventKind kind, const RunJournal& journal, bool readable,
              const QString& why, const QString& toldWhy);
    // Asks the DVM behind the open port who it is: nothing when the instruments are the run's,
    // otherwise what answers there.
    std::optional<QString> otherInstruments(Link& link, const RunJournal& journal, bool readable);
    // Says that the instruments are not the run's and that nothing (`more`) was sent.
    void notTheRuns(RecoveryPolicy& policy, const RunJournal& journal, bool readable,
                    const QString& found, const char* more);

    Setup setup_;
    Platform& platform_;
    SerialLine& line_;
};
