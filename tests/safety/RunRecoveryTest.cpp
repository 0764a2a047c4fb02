// The one procedure that settles a run nobody ended — the guard's after a death, a start's,
// the run start's — as one table: the journal as it stands, who holds the folder's lock, who
// answers behind the port and whether the supply follows, against the commands sent, what
// becomes of the journal, and the events.
#include "safety/RunRecovery.h"
#include "instruments/SupplyCommandSet.h"
#include "platform/ProcessIdentity.h"
#include "safety/GuardMain.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"
#include "support/ProgramFolder.h"
#include "support/ScriptedDvm.h"
#include "support/ScriptedLine.h"
#include "support/StandingRun.h"
#include "support/TestRig.h"
#include "virtual/VirtualPlatform.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The journal names this file and each case writes a data file under the same name in Data/, so
// the two belong together.
const QString RunFile = QStringLiteral("L70222012071.csv");

// The run from which every readable journal state is built. Its figures are tied to the
// expectations of the table: the last current sets the steps of the ramp-down, elapsedMs sets the
// duration that is logged, and the DVM identity decides whether supply commands may be sent at
// all.
RunJournal running(float lastCurrent) {
    RunJournal j = StandingRun::journal(
        QStringLiteral("L7"), QDateTime(QDate(2012, 1, 22), QTime(20, 59, 30)), 0.3f, lastCurrent);
    j.firstRecord = QDateTime(QDate(2012, 1, 22), QTime(21, 0, 7));
    j.runFile = RunFile;
    // The baseline and the last lit reading frame what the scripted DVM answers later: 0.000002 V
    // lies next to this baseline, while 0.03 V equals the lit reading and so cannot pass for a
    // supply that is off.
    j.baselineShunt = 0.0f;
    j.lastShunt = 0.03f;
    // Trimmed, so that the journal holds the identity without the whitespace around the scripted
    // reply.
    j.dvmIdentity = QString::fromLatin1(ScriptedDvm::Identification.trimmed());
    j.elapsedMs = 3723000; // 01:02:03 on the run's own clock
    return j;
}

// The states in which a recovery can find the journal. Each one is an alteration of the same
// running journal, except Unreadable, which is no journal at all.
enum class Journal {
    Running,
    NoLitReading,
    AboveTheSupply,
    LeftOn,
    NotConfirmedOff,
    RecordOwed,
    Unreadable
};
// Whether a live program has the folder's lock when the recovery begins. A held lock must keep the
// guard from sending anything.
enum class Holder { Free, LiveProgram };
// What answers the identity query. Another DVM and silence must have the same outcome: no supply
// command goes out and the journal stays.
enum class Behind { TheRunsDvm, AnotherStandsDvm, Silence };
// What the shunt shows throughout the case: next to nothing, or the lit reading unchanged.
enum class Supply { Follows, StaysLit };
// What is left of the journal afterwards. StaysMarkedNotOff is stricter than Stays: the journal
// must still be readable and say that the supply was not confirmed off.
enum class Fate { Removed, Stays, StaysMarkedNotOff };

// Alters the running journal into the wanted state and encodes it as the file's bytes. Only the
// fields set in a branch differ, so a difference between two rows of the table can be traced to
// them.
QByteArray journalText(Journal state) {
    RunJournal j = running(0.3f);
    switch (state) {
    case Journal::Running:
        break;
    // Without a lit reading there is nothing to compare the final reading with, so the recovery
    // has to take one before the ramp-down. That is why this state expects two readings where
    // Running expects one.
    case Journal::NoLitReading:
        j.lastShunt.reset(); // died in the ramp-up, before its first pass
        break;
    case Journal::AboveTheSupply:
        // A run at 8 A whose ramp-down a full disk kept out of the journal.
        j.targetCurrent = 8.0f;
        j.lastShunt = 0.8f;
        j.lastCurrent = 4.3f;
        break;
    case Journal::LeftOn:
        j.leftOn = QStringLiteral("the supply could not be reached");
        break;
    // The last current is already 0, so there is nothing to step down from and the zero commands
    // go out at once.
    case Journal::NotConfirmedOff:
        j.lastCurrent = 0.0f;
        j.offUnconfirmed = QStringLiteral("shunt reading 0.03 V");
        break;
    // The run has ended and its end is logged, and only the lamp test record is still to be
    // written. Settling it needs neither the instruments nor an answer from the operator.
    case Journal::RecordOwed:
        j.lastCurrent = 0.0f;
        j.ended = true;
        j.endLogged = true;
        j.recordDate = QDate(2012, 1, 22);
        // Differs from the 01:02:03 that elapsedMs gives, so the 01:02:00 expected in the log
        // shows that the stored duration is written and not one worked out again.
        j.recordDuration = QStringLiteral("01:02:00");
        break;
    // Returns past encode(), because these bytes must reach the file as they are.
    case Journal::Unreadable:
        return "\x01 no journal\r\n";
    }
    return j.encode();
}

// One row: the situation above, the required outcome below. The outcome fields are all checked for
// every row, so an empty list or a zero means that nothing of the kind may happen.
struct Case {
    const char* what;
    RunRecovery::Who who;
    std::optional<RecoveryPolicy::Answer> answer; // a start's operator; the guard has none
    Journal journal;
    Holder holder;
    Behind behind;
    Supply supply;
    // What must come of it.
    QStringList commands; // the supply's, in order
    bool identified;      // the DVM was asked who it is first
    int readings;         // averaged channel-2 readings (before the ramp-down, after it)
    Fate fate;
    QStringList eventKinds; // in order
    QString record;         // the lamp test log's duration written; empty: none
};

// The ramp-down from 0.3 A: half the current first (0.15), then 0, and the voltage goes to 0 only
// after the current.
const QStringList RampFrom03 = {"PC 0.15<CR>", "PC 0<CR>", "PV 0<CR>"};
// Used where no step down can be justified: the last current is already 0, the journal cannot be
// read, or the shunt shows a supply far below what the journal says. Stepping down from the
// journal's 4.3 A would raise the current of a supply that is at 0.
const QStringList ZeroAtOnce = {"PC 0<CR>", "PV 0<CR>"};

// Stands in for the operator: it gives the same prepared answer to each question and shows no
// dialog. An empty answer means that nobody decided.
class Asked : public RecoveryPolicy {
public:
    explicit Asked(std::optional<Answer> answer) : answer_(answer) {}
    std::optional<Answer> ask(const QString& text) override {
        questions << text;
        return answer_;
    }
    void tell(const QString& text) override { told << text; }
    QStringList questions, told;

private:
    std::optional<Answer> answer_;
};

} // namespace

// Each row gets its own folder, line and DVM, runs either the guard's entry point or RunRecovery,
// and is then judged by the bytes written to the line, the journal left in the folder, the events
// and the lamp test log.
TEST(RunRecovery, EveryStandingRunEndsConfirmedOffOrStaysAndSaysWhy) {
    using W = RunRecovery::Who;
    using A = RecoveryPolicy::Answer;
    // Rows that expect supply commands also expect the DVM to be identified. A new row should keep
    // to that, since the index check further down fails for a supply command sent earlier.
    const Case cases[] = {
        {"the guard, a run at 0.3 A",
         W::Guard,
         std::nullopt,
         Journal::Running,
         Holder::Free,
         Behind::TheRunsDvm,
         Supply::Follows,
         RampFrom03,
         true,
         1,
         Fate::Removed,
         {"run-ended", "guard-ramp-down"},
         "01:02:03"},
        {"the guard, a supply that stays lit",
         W::Guard,
         std::nullopt,
         Journal::Running,
         Holder::Free,
         Behind::TheRunsDvm,
         Supply::StaysLit,
         RampFrom03,
         true,
         1,
         Fate::StaysMarkedNotOff,
         {"not-confirmed-off"},
         {}},
        {"the guard, another stand behind the port",
         W::Guard,
         std::nullopt,
         Journal::Running,
         Holder::Free,
         Behind::AnotherStandsDvm,
         Supply::Follows,
         {},
         true,
         0,
         Fate::Stays,
         {"other-instrument"},
         {}},
        {"the guard, nobody answers",
         W::Guard,
         std::nullopt,
         Journal::Running,
         Holder::Free,
         Behind::Silence,
         Supply::Follows,
         {},
         true,
         0,
         Fate::Stays,
         {"other-instrument"},
         {}},
        {"the guard, died before the first pass",
         W::Guard,
         std::nullopt,
         Journal::NoLitReading,
         Holder::Free,
         Behind::TheRunsDvm,
         Supply::StaysLit,
         RampFrom03,
         true,
         2,
         Fate::StaysMarkedNotOff,
         {"not-confirmed-off"},
         {}},
        {"the guard, a live program holds the folder",
         W::Guard,
         std::nullopt,
         Journal::Running,
         Holder::LiveProgram,
         Behind::TheRunsDvm,
         Supply::Follows,
         {},
         false,
         0,
         Fate::Stays,
         {"lock-held"},
         {}},
        {"a start, Yes, a run left on",
         W::Start,
         A::RampDown,
         Journal::LeftOn,
         Holder::Free,
         Behind::TheRunsDvm,
         Supply::Follows,
         RampFrom03,
         true,
         1,
         Fate::Removed,
         {"run-ended", "recovery"},
         "01:02:03"},
        {"a start, Yes, a journal far above a supply at 0: no step up",
         W::Start,
         A::RampDown,
         Journal::AboveTheSupply,
         Holder::Free,
         Behind::TheRunsDvm,
         Supply::Follows,
         ZeroAtOnce,
         true,
         2,
         Fate::Removed,
         {"run-ended", "recovery"},
         "01:02:03"},
        {"a start, Yes, not confirmed off before",
         W::Start,
         A::RampDown,
         Journal::NotConfirmedOff,
         Holder::Free,
         Behind::TheRunsDvm,
         Supply::Follows,
         ZeroAtOnce,
         true,
         1,
         Fate::Removed,
         {"run-ended", "recovery"},
         "01:02:03"},
        {"a start, No: switched off by hand",
         W::Start,
         A::SwitchedOffByHand,
         Journal::Running,
         Holder::Free,
         Behind::TheRunsDvm,
         Supply::Follows,
         {},
         false,
         0,
         Fate::Removed,
         {"run-ended", "recovery"},
         "01:02:03"},
        {"a start, Cancel: left standing",
         W::Start,
         A::Leave,
         Journal::Running,
         Holder::Free,
         Behind::TheRunsDvm,
         Supply::Follows,
         {},
         false,
         0,
         Fate::Stays,
         {"recovery"},
         {}},
        {"a start, the record owed",
         W::Start,
         std::nullopt,
         Journal::RecordOwed,
         Holder::Free,
         Behind::TheRunsDvm,
         Supply::Follows,
         {},
         false,
         0,
         Fate::Removed,
         {"recovery"},
         "01:02:00"},
        {"a start, Yes, an unreadable journal",
         W::Start,
         A::RampDown,
         Journal::Unreadable,
         Holder::Free,
         Behind::TheRunsDvm,
         Supply::Follows,
         ZeroAtOnce,
         true,
         2,
         Fate::Removed,
         {"recovery"},
         {}},
        {"the run start, Yes, another stand",
         W::RunStart,
         A::RampDown,
         Journal::LeftOn,
         Holder::Free,
         Behind::AnotherStandsDvm,
         Supply::Follows,
         {},
         true,
         0,
         Fate::Stays,
         {"other-instrument"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each row, so no journal, lock, log or written command of one case reaches
        // the next.
        TestRig rig;
        ProgramFolder& folder = rig.folder;
        folder.write(QString::fromLatin1(RunJournal::FileName), journalText(c.journal));
        // A header and one record, whose time 21:00:07 is the journal's firstRecord.
        folder.write(QStringLiteral("Data/") + RunFile,
                     "\"Date\",\"Time\",\"AvgLampVoltage\",\"CalShuntVoltage\",\"AvgShuntVoltage\","
                     "\"Percent Difference\"\r\n"
                     "\"2012/01/22\",\"21:00:07\",\"96.5021\",0.03,\"0.030001\",\"0.0033\"\r\n");
        VirtualPlatform& platform = rig.platform;
        ScriptedLine& line = rig.scripted();
        ScriptedDvm dvm;
        // The answer does not depend on how often the shunt is read. With Follows it is near zero
        // even before the ramp-down, and this is how the AboveTheSupply row presents a supply at 0
        // against a journal that says 4.3 A.
        dvm.shunt = [&c](int) { return c.supply == Supply::Follows ? 0.000002 : 0.03; };
        // Silence is played by the same DVM with its identity answer put off to a try the recovery
        // is not expected to reach.
        if (c.behind == Behind::Silence)
            dvm.idnFromTry = 1000;
        // Replaces the identity reply alone. Other commands still go to the scripted DVM, so a
        // recovery that wrongly went on would find a working instrument and show up in the written
        // commands.
        line.responder = [&](const QByteArray& command) -> QByteArray {
            if (command == "*IDN?" && c.behind == Behind::AnotherStandsDvm)
                return "HEWLETT-PACKARD,TEST-DVM,7,1.0\r\n";
            return dvm(command);
        };
        // Declared outside the branch so that the lock is held until the end of the row. Inside
        // it, the lock object would be gone before the recovery runs.
        std::optional<RunLock> held;
        if (c.holder == Holder::LiveProgram) {
            held.emplace(folder.path());
            ASSERT_TRUE(held->tryLock(0));
        }
        QStringList kinds;
        // Read before the recovery, which may remove the file. The guard is handed this copy of
        // the journal, while RunRecovery is given only the folder.
        const Result<RunJournal> heard = RunJournal::read(folder.path());

        Asked policy(c.answer);
        // The two entry points report differently: the guard's events are read back from
        // Data/Events.log as lines of text, the others arrive as kinds through the log callback.
        if (c.who == RunRecovery::Who::Guard) {
            (void)Guard::takeOver(folder.path(), heard.valueOr(RunJournal()), line, platform);
            for (const QString& l : folder.lines(QStringLiteral("Data/Events.log")))
                kinds << l;
        } else {
            // The supply this program is set up with. The unreadable journal cannot name a supply,
            // yet its row expects PC and PV commands.
            const SupplyCommandSet* own = SupplyCommandSet::byName("current");
            RunRecovery::Setup setup;
            setup.who = c.who;
            setup.programFolder = folder.path();
            setup.ownSupply = own;
            setup.log = [&kinds](EventKind kind, const QString&) { kinds << eventKindName(kind); };
            (void)RunRecovery(setup, platform, line).run(policy);
        }
        if (c.who == RunRecovery::Who::Guard) {
            // The guard writes its lines itself: their kinds, by their words.
            QStringList named;
            // The order of the tests matters: a line with "not confirmed off (" also contains
            // "confirmed off (", so the negative wording has to be looked for first. A line that
            // matches nothing is kept whole and so appears in the failure message.
            for (const QString& l : kinds) {
                if (l.contains(QStringLiteral("run ended by")))
                    named << QStringLiteral("run-ended");
                else if (l.contains(QStringLiteral("not confirmed off")))
                    named << QStringLiteral("not-confirmed-off");
                else if (l.contains(QStringLiteral("are not the run's")))
                    named << QStringLiteral("other-instrument");
                else if (l.contains(QStringLiteral("lock stayed held")))
                    named << QStringLiteral("lock-held");
                else if (l.contains(QStringLiteral("confirmed off (")))
                    named << QStringLiteral("guard-ramp-down");
                else
                    named << l;
            }
            kinds = named;
        }

        const QStringList written = line.writtenTexts();
        // The filter keeps the order of the line, so this checks the sequence of the supply
        // commands as well as their number.
        EXPECT_EQ(written.filter(QRegularExpression(QStringLiteral("^P[CV] "))), c.commands);
        // Identified means that the first two writes are the switch to remote and the identity
        // query, in that order. A query sent later does not count.
        EXPECT_EQ(!written.isEmpty() && written.first() == QStringLiteral("SYST:REM<CR><LF>") &&
                      written.value(1) == QStringLiteral("*IDN?<CR><LF>"),
                  c.identified)
            << written.join(u' ').toStdString();
        // Each averaged reading of channel 2 is counted by the channel list in its command.
        EXPECT_EQ(written.filter(QStringLiteral("(@FRON2)")).size(), c.readings)
            << written.join(u' ').toStdString();
        // No supply command ever before the DVM said who it is.
        const qsizetype firstSupply =
            written.indexOf(QRegularExpression(QStringLiteral("^P[CV] ")));
        // indexOf gives -1 when no supply command was sent. Otherwise the first one can stand at
        // index 2 at the earliest, behind SYST:REM and *IDN?.
        if (firstSupply >= 0) {
            EXPECT_GE(firstSupply, 2);
        }
        const Result<RunJournal> after = RunJournal::read(folder.path());
        // A missing journal and an unreadable one are different results: Removed asks for the file
        // to be gone, Stays only for it to be there.
        switch (c.fate) {
        case Fate::Removed:
            EXPECT_TRUE(after.missing()) << after.why().toStdString();
            break;
        case Fate::Stays:
            EXPECT_FALSE(after.missing());
            break;
        case Fate::StaysMarkedNotOff:
            // Asserted, because the fields below can be read only from a journal that decoded. The
            // record must not be marked as written either, since a run not confirmed off is not
            // settled.
            ASSERT_TRUE(after.ok());
            EXPECT_FALSE(after->offUnconfirmed.isEmpty());
            EXPECT_FALSE(after->recordWritten);
            break;
        }
        EXPECT_EQ(kinds, c.eventKinds);
        const QStringList log = folder.lines(QStringLiteral("Data/LampInfo.csv"));
        if (c.record.isEmpty())
            EXPECT_TRUE(log.isEmpty()) << log.join('|').toStdString();
        else
            EXPECT_EQ(log.value(1), QStringLiteral("\"2012/01/22\",\"L7\",\"%1\"").arg(c.record));
    }
}
