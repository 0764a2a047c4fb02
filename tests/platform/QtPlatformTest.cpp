// The real platform, off-screen: Qt's own boxes answered as an operator answers them, the
// clock, the sleep and the end of the program. Each test calls it through Platform, with its
// defaults, as the program does.
#include "platform/QtPlatform.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using Button = Platform::Button;
using Buttons = Platform::Buttons;

// Runs `act` on the first box of kind T that stands open, inside that box's own event loop.
template <class T> void whenOpen(std::function<void(T&)> act) {
    // Arm this before the call that opens the box, since that call blocks until the box is
    // answered. The timer looks every 5 ms and does nothing until the active modal widget is a
    // visible T, then acts once.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* box = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped first, because act may open another box whose event loop would fire this timer
        // again. The timer is still emitting here, so it is deleted later; Qt holds that back from
        // more deeply nested loops, which keeps act and its captures alive while it runs.
        timer->stop();
        timer->deleteLater();
        act(*box);
    });
    timer->start(5);
}

TEST(QtPlatform, AMessageBoxGivesTheButtonPressedAndItsCloseBoxTheCautiousOne) {
    struct Case {
        Buttons buttons;
        QMessageBox::StandardButton press; // NoButton: the close box
        Button expected;
    };
    const Case cases[] = {
        {Buttons::Ok, QMessageBox::Ok, Button::Ok},
        {Buttons::Ok, QMessageBox::NoButton, Button::Ok},
        {Buttons::YesNo, QMessageBox::Yes, Button::Yes},
        {Buttons::YesNo, QMessageBox::No, Button::No},
        {Buttons::YesNo, QMessageBox::NoButton, Button::No},
        {Buttons::RetryCancel, QMessageBox::Retry, Button::Retry},
        {Buttons::RetryCancel, QMessageBox::Cancel, Button::Cancel},
        {Buttons::RetryCancel, QMessageBox::NoButton, Button::Cancel},
    };
    QtPlatform qt(QStringLiteral("Tessaline"));
    // Default arguments follow the static type, so calls through this reference take the defaults
    // declared in Platform.
    Platform& platform = qt;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.press));
        int shownButtons = 0;
        whenOpen<QMessageBox>([&](QMessageBox& box) {
            shownButtons = box.buttons().size();
            // QMessageBox heeds close() only when it can tell which button is its escape button: a
            // lone Ok, or the No or Cancel beside another. The NoButton rows rely on that.
            if (c.press == QMessageBox::NoButton)
                box.close();
            else
                box.button(c.press)->click();
        });
        EXPECT_EQ(platform.messageBox(QStringLiteral("Sure?"), c.buttons, QString()), c.expected);
        EXPECT_EQ(shownButtons, c.buttons == Buttons::Ok ? 1 : 2);
    }
}

TEST(QtPlatform, AMessageBoxShowsItsTitleTextIconAndDefaultButton) {
    QtPlatform qt(QStringLiteral("Tessaline"));
    Platform& platform = qt;
    // Filled in while the box stands and read after the call has returned. By then the buttons may
    // be gone, so the two pointers are compared and not followed.
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QAbstractButton* defaultButton = nullptr;
        QAbstractButton* yes = nullptr;
    } seen;
    const auto look = [&](QMessageBox& box) {
        seen = {box.windowTitle(), box.text(), box.icon(), box.defaultButton(),
                box.button(QMessageBox::Yes)};
        box.button(QMessageBox::No)->click();
    };
    whenOpen<QMessageBox>(look);
    platform.messageBox(QStringLiteral("Ramp it down now?"), Buttons::YesNo,
                        QStringLiteral("Lamp run"), Platform::Icon::Warning, Button::Yes);
    EXPECT_EQ(seen.title, QStringLiteral("Lamp run"));
    EXPECT_EQ(seen.text, QStringLiteral("Ramp it down now?"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.defaultButton, seen.yes);

    // Without a title, the program's own.
    whenOpen<QMessageBox>(look);
    platform.messageBox(QStringLiteral("Are you sure you want to quit ?"), Buttons::YesNo,
                        QString(), Platform::Icon::Question);
    EXPECT_EQ(seen.title, QStringLiteral("Tessaline"));
    EXPECT_EQ(seen.icon, QMessageBox::Question);
}

TEST(QtPlatform, AnInputBoxGivesWhatWasTypedAndCancelTheEmptyText) {
    QtPlatform qt(QStringLiteral("TessalineClassic"));
    Platform& platform = qt;
    QString shownDefault;
    QString shownTitle;
    whenOpen<QInputDialog>([&](QInputDialog& box) {
        shownDefault = box.findChild<QLineEdit*>()->text();
        shownTitle = box.windowTitle();
        box.findChild<QLineEdit*>()->setText(QStringLiteral("run 7"));
        box.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(platform.inputBox(QStringLiteral("Please Enter A Name For The Output File"),
                                QStringLiteral("Output File"), QStringLiteral("LampCal.CSV")),
              QStringLiteral("run 7"));
    EXPECT_EQ(shownDefault, QStringLiteral("LampCal.CSV"));
    EXPECT_EQ(shownTitle, QStringLiteral("Output File"));

    // L1 is still in the field when Cancel is clicked, so an empty result shows that the default
    // is dropped too. QString compares null and empty as equal, so either passes.
    whenOpen<QInputDialog>([&](QInputDialog& box) {
        shownTitle = box.windowTitle();
        box.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(platform.inputBox(QStringLiteral("Please Enter Lamp Name"), QString(),
                                QStringLiteral("L1")),
              QString());
    EXPECT_EQ(shownTitle, QStringLiteral("TessalineClassic"));
}

TEST(QtPlatform, ShowModalGivesTheDialogsResult) {
    QtPlatform qt(QStringLiteral("Tessaline"));
    Platform& platform = qt;
    QDialog dialog;
    // 42 is neither Accepted (1) nor Rejected (0), so it shows the dialog's own code being passed
    // through.
    whenOpen<QDialog>([](QDialog& d) { d.done(42); });
    EXPECT_EQ(platform.showModal(dialog), 42);
}

// A signal that ends the program while boxes stand open, one inside the other: every one
// closes as its Cancel or No would.
TEST(QtPlatform, CancelBoxesClosesEveryBoxStandingOpen) {
    QtPlatform qt(QStringLiteral("Tessaline"));
    Platform& platform = qt;
    // Starts with a text of its own, so the empty answer expected below cannot come from an input
    // box that never returned.
    QString inner = QStringLiteral("untouched");
    // Boxes the call leaves open fail the test rather than hold it forever.
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] {
        ADD_FAILURE() << "boxes left open";
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QDialog*>(widget))
                box->reject();
    });
    failsafe.start(10000);
    // The message box's loop runs this handler, which arms a second watcher and then blocks in the
    // input box. That inner loop calls cancelBoxes() with both boxes open. The input box returns
    // first and sets inner; only then can the message box's call, further down the stack, return
    // No.
    whenOpen<QMessageBox>([&](QMessageBox&) {
        whenOpen<QInputDialog>([&](QInputDialog&) { platform.cancelBoxes(); });
        inner = platform.inputBox(QStringLiteral("Please Enter Lamp Name"), QString(),
                                  QStringLiteral("L1"));
    });
    EXPECT_EQ(platform.messageBox(QStringLiteral("Are you sure you want to quit ?"), Buttons::YesNo,
                                  QString()),
              Button::No);
    EXPECT_EQ(inner, QString());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(QtPlatform, NowIsTheLocalTimeCutToTheSecond) {
    QtPlatform qt(QStringLiteral("Tessaline"));
    Platform& platform = qt;
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = platform.now();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(now.time().msec(), 0);
    EXPECT_EQ(now.timeSpec(), Qt::LocalTime);
    // The cut can put now before the moment it was asked for, so the lower bound is cut as well:
    // with before at 14:05:33.700, a now of 14:05:33.000 is right.
    EXPECT_GE(now, before.addMSecs(-before.time().msec()));
    EXPECT_LE(now, after);
}

// The program's waits hold the one thread: nothing the window has pending runs inside them.
TEST(QtPlatform, ASleepBlocksWithoutRunningEvents) {
    QtPlatform qt(QStringLiteral("Tessaline"));
    Platform& platform = qt;
    bool ran = false;
    // A zero timer is due at once, so only the lack of event processing keeps ran false through
    // the sleep. The later processEvents() shows that it really was pending.
    QTimer::singleShot(0, [&] { ran = true; });
    QElapsedTimer clock;
    clock.start();
    platform.sleepMs(30);
    EXPECT_GE(clock.elapsed(), 30);
    EXPECT_FALSE(ran);
    platform.processEvents();
    EXPECT_TRUE(ran);
}

// Ending at once: what was written before is not lost, and nothing registered to run at the
// program's end runs.
TEST(QtPlatformDeathTest, EndProgramEndsAtOnceWithStatusZero) {
    // This style runs the test binary afresh for the child process instead of carrying on from a
    // bare fork, which matters when the parent may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QtPlatform qt(QStringLiteral("Tessaline"));
    Platform& platform = qt;
    // The block runs in the child, and its stderr is matched against the pattern. Full buffering
    // holds the short text in memory, so it appears only if endProgram() flushes it; the buffer is
    // static because the stream uses it beyond the block. The exit handler's text would betray an
    // ordinary exit().
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("an exit handler ran\n", stderr); });
            static char buffer[256];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            std::fputs("written before the end\n", stderr);
            platform.endProgram();
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::HasSubstr("written before the end"),
                         ::testing::Not(::testing::HasSubstr("exit handler"))));
}

} // namespace
