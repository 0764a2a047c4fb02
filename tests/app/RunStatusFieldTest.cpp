// The run's state at a glance: the status bar's field (where the run stands, on which port,
// and which run it is in its tooltip) and the first panel's word on how a run left the lamp,
// for every way a run ends, on the simulated bench in virtual time.
#include "BenchWindow.h"
#include "record/SheetFile.h"
#include "run/ElapsedTime.h"
#include "safety/RunJournal.h"
#include "support/Succeeded.h"
#include "support/SystemError.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString ExitQuestion =
    QStringLiteral("If the lamp is on, data will be lost.\r\nDo you still want to quit ?");
// Compared with startsWith, so this and the next text hold only the opening of their boxes;
// whatever the box says after it does not matter here.
const QString StartupQuestion = QStringLiteral("A lamp run did not end");
const QString SettleQuestion = QStringLiteral("A lamp run still stands in this folder");

// Needs an open window: b.w is dereferenced unchecked, so a caller that may run without one has to
// test b.w first, as FieldSeen::look does.
QString fieldOf(const BenchWindow& b) {
    return b.w->lblRunState()->text();
}

// The tooltip as the operator reads it.
QString toolTipOf(const BenchWindow& b) {
    // The tooltip is set as HTML. Going through a document fragment drops the markup and turns its
    // line breaks into \n, so the tests can compare plain lines.
    return QTextDocumentFragment::fromHtml(b.w->lblRunState()->toolTip()).toPlainText();
}

// The run file of lamp L1 and instrument 071 on the rig's day.
const QString RunFile = QStringLiteral("L10232012071.csv");

QString wholePath(const BenchWindow& b) {
    return QDir::toNativeSeparators(QFileInfo(b.runFilePath()).absoluteFilePath());
}

// The field's texts in the order they were shown, each once, looked at whenever the clock
// moves (the ramps process no events) and at every event processing.
struct FieldSeen {
    // The callback keeps this object's address, so the object has to stay where it is while the
    // clock runs.
    explicit FieldSeen(BenchWindow& b) : b_(b) {
        b.platform.attach([this](qint64) { look(); });
    }
    void look() {
        // The empty check must come before last(), which needs at least one element. Only the
        // latest text is compared, so a text that came back after another one would be listed
        // again and show up as a wrong order.
        if (b_.w && (texts.isEmpty() || texts.last() != fieldOf(b_)))
            texts << fieldOf(b_);
    }
    QStringList texts;

private:
    BenchWindow& b_;
};

// "Lamp off at 10:00:55 — ...": the time, which must lie within the run's ramp-down.
const QRegularExpression EndTime(QStringLiteral("^.* at (\\d\\d:\\d\\d:\\d\\d)( |:).*$"));

} // namespace

// One run is watched from three sides: the field's sequence of texts, the panel during the
// ramp-down, and the tooltip inside the loop. The checks after it compare what was collected with
// what the window shows once the lamp is off.
TEST(RunStatusField, FollowsARunFromIdleToLampOffAndNamesItInItsTooltip) {
    BenchWindow b;
    b.open();
    EXPECT_EQ(fieldOf(b), QStringLiteral("Comm 1: idle"));
    EXPECT_EQ(toolTipOf(b), QStringLiteral("No run since the program started\nPort: Comm 1"));
    EXPECT_EQ(b.w->statusText(), QStringLiteral("Status"));

    // Made before the run starts, so that "idle" is still caught as the first text.
    FieldSeen seen(b);
    QStringList panelRampingDown;
    // Collects the panel's different texts, but only while the field says the run is ramping down.
    // The list is later expected to have exactly one entry, which also proves that the panel
    // stands still during the whole ramp-down.
    b.platform.attach([&](qint64) {
        if (fieldOf(b) == QStringLiteral("Comm 1: ramping down") &&
            !panelRampingDown.contains(b.w->statusText()))
            panelRampingDown << b.w->statusText();
    });
    QString inTheLoop;
    b.duringRun = [&] {
        seen.look();
        // The tooltip is taken in the third pass, while the run is still going; after the end it
        // could no longer show that the details are there during the run.
        if (b.passOfReadings() == 3)
            inTheLoop = toolTipOf(b);
    };
    b.run(BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs);
    // The last text may be set after the final clock step, when nobody calls look() any more. If
    // it was already seen, this call adds nothing.
    seen.look();
    b.expectSafeEnd();

    EXPECT_EQ(seen.texts, (QStringList{"Comm 1: idle", "Comm 1: starting",
                                       "Comm 1: ramping up to 8 A", "Comm 1: monitoring at 8 A",
                                       "Comm 1: ramping down", "Comm 1: lamp off"}));
    // The voltage follows from the other two values: 8 A through 0.1 ohm gives 0.8 V.
    EXPECT_EQ(inTheLoop, QStringLiteral("Lamp: L1\nInstrument: 071\nTarget current: 8 A\n"
                                        "Shunt: A, 0.1 ohm\nCalShuntVoltage: 0.8 V\nRun file: ") +
                             wholePath(b) + QStringLiteral("\nPort: Comm 1"));
    // The last pass spoke of the lamp's warm-up; the ramp-down no longer does, and the run's
    // end speaks of the lamp off instead.
    ASSERT_FALSE(b.statusByPass().isEmpty());
    EXPECT_TRUE(b.statusByPass().last().contains(QStringLiteral(" \u2014 lamp ")))
        << b.statusByPass().last().toStdString();
    EXPECT_EQ(panelRampingDown,
              QStringList{QStringLiteral("Time Elapsed: ") + b.w->state().ElapsedText});
    // The expected time is the clock's time after run() has returned, so this holds only if the
    // end text is set in the same second in which the run finishes.
    EXPECT_EQ(b.w->statusText(), QStringLiteral("Lamp off at %1 \u2014 run saved to %2 (%3)")
                                     .arg(b.platform.now().toString(QStringLiteral("HH:mm:ss")),
                                          RunFile, b.w->state().ElapsedText));

    // The field follows the port the operator picks; the tooltip still names the last run.
    b.w->mnuComm_Click(3);
    EXPECT_EQ(fieldOf(b), QStringLiteral("Comm 3: lamp off"));
    EXPECT_TRUE(toolTipOf(b).startsWith(QStringLiteral("Lamp: L1\n")));
}

// Each row changes the bench or the opened window, ends the run in its own way and then checks
// field and panel. The panel is put together from a head, which says how the lamp was left, and a
// tail, which says what became of the record.
TEST(RunStatusField, EveryEndingSaysHowTheLampWasLeftAndNeverCallsABurningLampOff) {
    constexpr qint64 Loop = BenchWindow::LoopStartMs;
    constexpr qint64 Pass = BenchWindow::PassMs;
    const QString lampOff = QStringLiteral("Lamp off at %1");
    const QString notReached = QStringLiteral(
        "Lamp may still be on: the ramp-down at %1 did not reach the supply (switch it off by "
        "hand)");
    const QString notFollowed = QStringLiteral(
        "Lamp may still be on: the supply did not follow the ramp-down at %1 (switch it off by "
        "hand)");
    // Chooses the expected text after the head. NoSheet has the same text as Saved, followed by
    // the reason why the sheet was not written.
    enum class Tail { Saved, NoRecord, DiskFull, NoSheet };
    struct Case {
        const char* name;
        // Applied to the configuration before the window is built from it, whereas `arrange` needs
        // the folder and the platform of the opened window. Either may be empty and is then
        // skipped.
        std::function<void(BenchConfig&)> bench;
        // What ends the run, set up on the opened window; the Turn Lamp Off time.
        std::function<void(BenchWindow&)> arrange;
        // Rows that end the run by other means put this at 100 passes, far behind their own event,
        // so that the button cannot end the run first.
        qint64 stopMs;
        bool programEnds;
        QString field;
        QString head; // the panel's first part, %1 the time
        Tail tail;
    };
    const auto signalAt = [](qint64 ms) {
        return [ms](BenchWindow& b) {
            // The clock can jump past `ms`, hence the >= instead of an exact match. The flag lives
            // in the mutable callback and is set before the signal is raised, so later clock steps
            // do not raise it again.
            b.platform.attach([ms, done = false](qint64 now) mutable {
                if (!done && now >= ms) {
                    done = true;
                    ::raise(SIGTERM);
                }
            });
        };
    };
    const Case cases[] = {
        {"Turn Lamp Off", {}, {}, Loop + 3 * Pass, false, "Comm 1: lamp off", lampOff, Tail::Saved},
        {"File, Exit",
         {},
         [](BenchWindow& b) {
             // Called many times within one pass, so the flag lets only the first call of pass 2
             // ask to quit. It is set before confirmExit, which may itself lead back here.
             b.duringRun = [&b, done = false]() mutable {
                 if (!done && b.passes() == 2) {
                     done = true;
                     // The answer has to be in place before confirmExit puts the question.
                     b.platform.expectMessage(ExitQuestion, Platform::Button::Yes);
                     b.w->confirmExit();
                 }
             };
         },
         Loop + 100 * Pass,
         true,
         "Comm 1: lamp off",
         lampOff,
         Tail::Saved},
        {"SIGTERM in the loop",
         {},
         signalAt(Loop + 2 * Pass + 1000),
         Loop + 100 * Pass,
         true,
         "Comm 1: lamp off",
         lampOff,
         Tail::Saved},
        {"SIGTERM in the ramp-up",
         {},
         signalAt(Loop - 12000),
         Loop + 100 * Pass,
         true,
         "Comm 1: lamp off",
         lampOff,
         Tail::NoRecord},
        {"a ramp-down that reaches nobody",
         [](BenchConfig& c) {
             // The port is gone for 60 s and the stop comes 10 s into that time, which leaves
             // about 50 s in which the commands of the ramp-down find no port.
             c.vanishings.push_back({Loop + 3 * Pass, Loop + 3 * Pass + 60000});
         },
         {},
         Loop + 3 * Pass + 10000,
         false,
         "Comm 1: left on (switch off by hand)",
         notReached,
         Tail::Saved},
        {"a supply that does not follow the ramp-down",
         [](BenchConfig& c) { c.ignoreRampDown = true; },
         {},
         Loop + 3 * Pass,
         false,
         "Comm 1: left on (switch off by hand)",
         notFollowed,
         Tail::Saved},
        {"a full disk",
         {},
         [](BenchWindow& b) {
             // The link below can only be made in a folder that exists, and the run has not
             // created it yet.
             ASSERT_TRUE(QDir().mkpath(b.folder.dataFolder()));
             // On Linux /dev/full can be opened, but writing to it fails with ENOSPC. The link
             // carries the run file's own name, so the run writes into it and the panel must give
             // that system error.
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"),
                                     QDir(b.folder.dataFolder()).filePath(RunFile)));
         },
         Loop + 3 * Pass,
         false,
         "Comm 1: lamp off",
         lampOff,
         Tail::DiskFull},
        {"a sheet that cannot be written",
         {},
         [](BenchWindow& b) {
             // The sheet's new text is written beside it first: a folder there blocks it.
             ASSERT_TRUE(QDir().mkpath(QDir(b.folder.dataFolder())
                                           .filePath(RunFile + QLatin1String(Sheet::Suffix) +
                                                     QStringLiteral(".tmp/blocked"))));
         },
         Loop + 3 * Pass,
         false,
         "Comm 1: lamp off",
         lampOff,
         Tail::NoSheet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchConfig config = BenchWindow::defaultConfig();
        if (c.bench)
            c.bench(config);
        BenchWindow b(config);
        // By default SIGTERM ends the process, and the tests with it, so the signals are watched
        // before any row can raise one.
        b.rig.watchSignals();
        b.open();
        // Acknowledges the boxes that a row does not expect by name, such as those about a failed
        // write or a lamp left on.
        b.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
        if (c.arrange)
            c.arrange(b);
        QDateTime lastRecord;
        // Keeps the latest moment at which the button could still be used, which is the earliest
        // time the panel may give for the end. It stays invalid if the run ends before the button
        // was ever enabled, as in the ramp-up.
        b.rig.onEvents([&] {
            if (b.w->cmdQuit()->isEnabled())
                lastRecord = b.platform.now();
        });
        if (c.programEnds)
            EXPECT_THROW(b.run(c.stopMs), ProgramEnded);
        else
            b.run(c.stopMs);

        EXPECT_EQ(fieldOf(b), c.field);
        const QString panel = b.w->statusText();
        // The time is taken from the panel itself and put into the expected text further down,
        // because its exact second is not known here; only its bounds are checked.
        const QRegularExpressionMatch at = EndTime.match(panel);
        // An ASSERT leaves the whole test, so the rows after a failing one are not run.
        ASSERT_TRUE(at.hasMatch()) << panel.toStdString();
        const QTime when = QTime::fromString(at.captured(1), QStringLiteral("HH:mm:ss"));
        // Without a valid lastRecord the lower bound is one minute before the present time. Only
        // times of day are compared, so a run must not cross midnight.
        EXPECT_GE(when, (lastRecord.isValid() ? lastRecord : b.platform.now().addSecs(-60)).time());
        EXPECT_LE(when, b.platform.now().time());
        QString tail;
        switch (c.tail) {
        case Tail::Saved:
        case Tail::NoSheet:
            tail = QStringLiteral(" \u2014 run saved to %1 (%2)")
                       .arg(RunFile, b.w->state().ElapsedText);
            break;
        case Tail::NoRecord:
            tail = QStringLiteral(" \u2014 the run ended before its first record");
            break;
        case Tail::DiskFull:
            tail =
                QStringLiteral(" \u2014 the run's last record could not be written to %1: %2 (%3)")
                    .arg(RunFile, systemError(ENOSPC), b.w->state().ElapsedText);
            break;
        }
        // The reason's wording is left open: the panel has to begin with the known part and be
        // longer than it, so an empty reason fails.
        if (c.tail == Tail::NoSheet) {
            // ... and why the sheet was not written.
            const QString saved = c.head.arg(at.captured(1)) + tail +
                                  QStringLiteral(" \u2014 run sheet not written: ");
            EXPECT_TRUE(panel.startsWith(saved)) << panel.toStdString();
            EXPECT_GT(panel.size(), saved.size()) << panel.toStdString();
        } else {
            EXPECT_EQ(panel, c.head.arg(at.captured(1)) + tail);
        }
        // Whatever else the last pass said, the lamp's warm-up ends with the run.
        EXPECT_FALSE(panel.contains(QStringLiteral("warming up")));
        EXPECT_FALSE(panel.contains(QStringLiteral("stable since")));
    }
}

namespace {

// A run of lamp L1 whose program died in its fourth pass, and the program started again on the
// same bench: `answer` answers the start's question about it, every other box is acknowledged.
struct Restarted {
    // The configuration is made by a lambda called on the spot, because the bench takes it when it
    // is constructed. The body then goes through the whole story, so a test finds the window
    // already restarted.
    explicit Restarted(Platform::Button answer, bool supplyFollows = true)
        : b([supplyFollows] {
              BenchConfig config = BenchWindow::defaultConfig();
              config.ignoreRampDown = !supplyFollows;
              return config;
          }()) {
        runAndKill(b, BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs + 1000);
        runFile = runFilePath();
        // Read between the program's death and its new start, because the recovery deals with this
        // very run and the test needs the elapsed time as it was left.
        const Result<RunJournal> left = RunJournal::read(b.folder.path());
        EXPECT_TRUE(succeeded(left));
        if (left)
            elapsed = ElapsedTime::text(left->elapsedMs / 1000);
        // Has to be set before the window is opened again, since the start itself asks the
        // question.
        b.platform.setMessageResponder([answer](const QString& text) {
            return text.startsWith(StartupQuestion) ? answer : Platform::Button::Ok;
        });
        // The module object is the one the dead run used, so its flag still says the main window
        // was shown; a newly started program begins with false.
        b.module.gMainShown = false;
        b.rig.open(b.line);
    }
    // Built from the folder and the known file name instead of the window's state, so it does not
    // depend on what the restarted window knows about the run.
    QString runFilePath() const {
        return QDir::toNativeSeparators(
            QFileInfo(QDir(b.folder.dataFolder()).filePath(RunFile)).absoluteFilePath());
    }

    BenchWindow b;
    QString runFile;
    QString elapsed;
};

} // namespace

// The operator's answer and the supply's behaviour together decide the outcome. Yes ramps the lamp
// down and counts as off only if the supply follows, No means it was switched off by hand, and
// Cancel leaves the run standing.
TEST(RunStatusField, TheStartUpRecoverySaysHowItLeftTheLamp) {
    struct Case {
        const char* name;
        Platform::Button answer;
        bool supplyFollows;
        QString field;
        QString head; // %1 the time
    };
    const Case cases[] = {
        {"ramped down", Platform::Button::Yes, true, "Comm 1: lamp off", "Lamp off at %1"},
        {"switched off by hand", Platform::Button::No, true, "Comm 1: lamp off", "Lamp off at %1"},
        {"left standing", Platform::Button::Cancel, true, "Comm 1: left on (switch off by hand)",
         "Lamp may still be on: the run that did not end was left standing (switch it off by "
         "hand)"},
        {"not confirmed off", Platform::Button::Yes, false, "Comm 1: left on (switch off by hand)",
         "Lamp may still be on: the supply did not follow the ramp-down at %1 (switch it off by "
         "hand)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restarted r(c.answer, c.supplyFollows);
        BenchWindow& b = r.b;
        EXPECT_FALSE(r.elapsed.isEmpty());
        EXPECT_EQ(fieldOf(b), c.field);
        const QString time = b.platform.now().toString(QStringLiteral("HH:mm:ss"));
        // One head has no place for a time, and QString::arg prints a warning when it finds no
        // marker to replace.
        const QString head = c.head.contains(QStringLiteral("%1")) ? c.head.arg(time) : c.head;
        EXPECT_EQ(b.w->statusText(),
                  head + QStringLiteral(" \u2014 run saved to %1 (%2)").arg(RunFile, r.elapsed));
        // There is no Instrument line here, unlike in the tooltip of a run made since the program
        // started.
        EXPECT_EQ(toolTipOf(b), QStringLiteral("Lamp: L1\nTarget current: 8 A\nShunt: A, 0.1 ohm\n"
                                               "CalShuntVoltage: 0.8 V\nRun file: ") +
                                    r.runFile + QStringLiteral("\nPort: Comm 1"));
    }
}

// A run this program left on (the adapter pulled under its ramp-down), settled when the next
// run starts: the window says the lamp is off until that run's first pass.
TEST(RunStatusField, TheSettleBeforeANewRunSaysTheLampIsOffUntilTheNewRunsFirstPass) {
    BenchConfig config = BenchWindow::defaultConfig();
    // The port disappears at `gone` for 60 s, and the first run is stopped 10 s later, so its
    // ramp-down is lost and the lamp stays on.
    const qint64 gone = BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs;
    config.vanishings.push_back({gone, gone + 60000});
    BenchWindow b(config);
    b.platform.setMessageResponder([](const QString& text) {
        return text.startsWith(SettleQuestion) ? Platform::Button::Yes : Platform::Button::Ok;
    });
    b.run(gone + 10000);
    ASSERT_EQ(fieldOf(b), QStringLiteral("Comm 1: left on (switch off by hand)"));
    // The first run's elapsed time is read now, before the settle, to be compared with the panel
    // afterwards.
    const Result<RunJournal> left = RunJournal::read(b.folder.path());
    ASSERT_TRUE(succeeded(left));
    const QString elapsed = ElapsedTime::text(left->elapsedMs / 1000);

    // Moves the clock to one second after the port is back, whatever time the first run took to
    // end; otherwise the settle would find no port either.
    b.platform.advance(gone + 61000 - b.platform.elapsedMs());
    QString fieldAsked;
    QString panelAsked;
    QString panelAtPass2;
    // Boxes open one after another, the settle question among them. Only the first one that asks
    // for the lamp's name counts: by then the settle is done and the new run has not yet begun.
    b.platform.whileBoxOpen([&] {
        if (fieldAsked.isEmpty() &&
            b.platform.shown().last().text == QStringLiteral("Please Enter Lamp Name")) {
            fieldAsked = fieldOf(b);
            panelAsked = b.w->statusText();
        }
    });
    // Keeps the first panel text that begins with "Time", the moment at which the new run takes
    // the panel over. If that never happens the string stays empty and the check for 00:00:00
    // fails.
    b.duringRun = [&] {
        if (panelAtPass2.isEmpty() && b.w->statusText().startsWith(QStringLiteral("Time")))
            panelAtPass2 = b.w->statusText();
    };
    // Stop times count from the start of the platform's clock, not of the run, so the second run's
    // stop is added to the time already gone by.
    const qint64 secondStart = b.platform.elapsedMs();
    // The settle's ramp-down comes before the new run's start: a minute is ample for both.
    b.run(secondStart + 60000 + 2 * BenchWindow::PassMs, QStringLiteral("L2"));

    EXPECT_EQ(fieldAsked, QStringLiteral("Comm 1: lamp off"));
    const QRegularExpressionMatch at = EndTime.match(panelAsked);
    ASSERT_TRUE(at.hasMatch()) << panelAsked.toStdString();
    // The file and the elapsed time must still be those of L1, although the box on screen is
    // already asking about the next lamp.
    EXPECT_EQ(panelAsked, QStringLiteral("Lamp off at %1 \u2014 run saved to %2 (%3)")
                              .arg(at.captured(1), RunFile, elapsed));
    EXPECT_TRUE(panelAtPass2.startsWith(QStringLiteral("Time Elapsed: 00:00:00")))
        << panelAtPass2.toStdString();
    EXPECT_EQ(fieldOf(b), QStringLiteral("Comm 1: lamp off"));
    EXPECT_TRUE(toolTipOf(b).startsWith(QStringLiteral("Lamp: L2\n")))
        << toolTipOf(b).toStdString();
}
