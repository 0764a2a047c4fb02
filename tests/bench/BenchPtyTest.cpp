/*
 * Starts the built bench in a temporary program folder and checks it from outside: its replies
 * over the serial line, its link under ports/, its simulated faults, the lamp hours it stores, and
 * its exit status and messages. Bench and serial line are given the same folder and meet at
 * ports/com<port>, so a test waits for ready() before it opens the line. The folder is declared
 * before the bench in each test that serves one, because destruction runs in reverse and the child
 * must end before its folder object goes. Several checks depend on real elapsed time, so changing
 * a sleep can move them out of the period they are meant to hit.
 */
#include "BenchProcess.h"
#include "common/NumberParse.h"
#include "instruments/QtSerialLine.h"
#include "support/ProgramFolder.h"
#include "support/Succeeded.h"
#include "support/TestProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// The bench on a real pseudo-terminal in real time, driven through the program's own
// serial line. Waits are the program's: a command, then a blocking sleep.

namespace {

// Sends the bytes, sleeps for the fixed time and reads once, so it returns whatever has arrived by
// then. An empty result is how the tests check that a command gives no reply. The checks are
// EXPECT and not ASSERT because a gtest ASSERT needs a function that returns void.
QByteArray ask(QtSerialLine& line, const QByteArray& bytes, int waitMs = 400) {
    EXPECT_TRUE(line.write(bytes)) << bytes.toStdString();
    QThread::msleep(waitMs);
    QByteArray reply;
    EXPECT_TRUE(line.read(&reply));
    return reply;
}

} // namespace

TEST(BenchPty, AnswersThroughTheProgramsSerialLineAcrossReopening) {
    ProgramFolder folder;
    BenchProcess bench(folder.path());
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    // The link must lead to the very device named in the ready line, since the serial line finds
    // the bench through the link.
    EXPECT_EQ(QFileInfo(bench.linkPath()).symLinkTarget(), bench.device());

    QtSerialLine line(folder.path());
    ASSERT_TRUE(succeeded(line.open()));
    EXPECT_EQ(ask(line, "SYST:REM\r\n"), QByteArray());
    EXPECT_TRUE(ask(line, "*IDN?\r\n").startsWith("HEWLETT-PACKARD,"));

    // The program closes its port at the end of every run and opens it again for the next.
    line.close();
    QThread::msleep(150);
    // The same bench process must go on answering after its client has hung up, without being
    // started again.
    ASSERT_TRUE(succeeded(line.open()));
    EXPECT_TRUE(ask(line, "*IDN?\r\n").startsWith("HEWLETT-PACKARD,"));
}

TEST(BenchPty, ReadsTheShuntVoltageOfTheSelectedChannel) {
    ProgramFolder folder;
    BenchProcess bench(folder.path(), {QStringLiteral("--shunt"), QStringLiteral("0.1")});
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    QtSerialLine line(folder.path());
    ASSERT_TRUE(succeeded(line.open()));
    // Each setup command is sent alone and must stay silent; a stray reply here would otherwise be
    // taken for the answer to READ? below.
    for (const QByteArray& c : {QByteArray("GRST\r"), QByteArray("ADR 6\r"), QByteArray("OUT ON\r"),
                                QByteArray("PV 140\r\n"), QByteArray("PC 7.9\r"),
                                QByteArray("CONF:VOLT:DC 10,0.00001,(@FRON2)\r\n")})
        EXPECT_EQ(ask(line, c, 200), QByteArray());
    const QByteArray reply = ask(line, "READ?\r\n");
    bool number = false;
    // The expected voltage is the current set by PC times the --shunt resistance: 7.9 × 0.1 =
    // 0.79.
    EXPECT_NEAR(NumberText::leadingValue(QString::fromLatin1(reply), &number), 0.79, 0.0005)
        << reply.toStdString();
    EXPECT_TRUE(number);
    EXPECT_TRUE(reply.endsWith("\r\n"));
}

TEST(BenchPty, RemovesItsLinkWhenStopped) {
    ProgramFolder folder;
    BenchProcess bench(folder.path(), {}, 7);
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    EXPECT_TRUE(QFileInfo(bench.linkPath()).isSymLink());
    // Zero shows that the bench handled SIGTERM and exited by itself; a bench killed by the signal
    // would give -1.
    EXPECT_EQ(bench.stop(), 0);
    // Both checks are needed: exists() follows the link and is false for a dangling one too, so
    // only isSymLink() shows that the link itself has gone.
    EXPECT_FALSE(QFileInfo(bench.linkPath()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(bench.linkPath()));
}

TEST(BenchPty, DeadLineFailsLikeAPulledCable) {
    // Port 200, so that once the link has gone the program's fallback device does not
    // exist either.
    ProgramFolder folder;
    BenchProcess bench(folder.path(), {QStringLiteral("--fault"), QStringLiteral("dead-after=1")},
                       200);
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    QtSerialLine line(folder.path());
    ASSERT_TRUE(line.setPortNumber(200));
    ASSERT_TRUE(succeeded(line.open()));
    EXPECT_TRUE(ask(line, "*IDN?\r\n").startsWith("HEWLETT-PACKARD,"));
    // With the 400 ms spent in ask(), at least 1.4 s have passed since the bench was ready, which
    // is beyond the one second of dead-after=1. The first *IDN? has to be answered before that
    // second is over.
    QThread::msleep(1000);
    EXPECT_FALSE(line.write("*IDN?\r\n"));
    EXPECT_FALSE(QFileInfo::exists(bench.device()));
    EXPECT_FALSE(QFileInfo(bench.linkPath()).isSymLink());
    line.close();
    const Result<void> refused = line.open();
    EXPECT_FALSE(refused);
    // With no link the program falls back to the system's own port, whose number is one lower:
    // Comm 200 is ttyS199. The message is compared whole, so a change of its wording shows up
    // here.
    EXPECT_EQ(refused.why(), QStringLiteral("Comm 200 (/dev/ttyS199): no such serial port"));
    // Only the line died. The bench process is still there to be stopped and ends with status 0.
    EXPECT_EQ(bench.stop(), 0);
    EXPECT_TRUE(bench.output().contains(QStringLiteral("line dead")))
        << bench.output().toStdString();
}

TEST(BenchPty, VanishedDeviceComesBackAsANewPseudoTerminalUnderTheSameLink) {
    // Port 200, so that while the link is gone the program's fallback device does not
    // exist either.
    ProgramFolder folder;
    BenchProcess bench(folder.path(), {QStringLiteral("--fault"), QStringLiteral("vanish=2,4")},
                       200);
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    EXPECT_TRUE(bench.output().startsWith(QStringLiteral("ready /dev/")));
    QtSerialLine line(folder.path());
    ASSERT_TRUE(line.setPortNumber(200));
    ASSERT_TRUE(succeeded(line.open()));
    EXPECT_TRUE(ask(line, "*IDN?\r\n").startsWith("HEWLETT-PACKARD,"));

    // The checks from here to the refused open() have to run between the two times of vanish=2,4,
    // before the device returns. Polling for the message starts them soon after the device has
    // gone, whatever the start-up took.
    ASSERT_FALSE(bench.waitForOutputLine(QStringLiteral("device vanished")).isEmpty())
        << bench.output().toStdString();
    QByteArray text;
    // The line still holds the old device open, and reading from it must report a failure, not
    // merely an empty reply.
    EXPECT_FALSE(line.read(&text));
    EXPECT_FALSE(QFileInfo(bench.linkPath()).isSymLink());
    line.close();
    const Result<void> refused = line.open();
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.why(), QStringLiteral("Comm 200 (/dev/ttyS199): no such serial port"));

    const QString back = bench.waitForOutputLine(QStringLiteral("back /dev/"));
    ASSERT_TRUE(back.startsWith(QStringLiteral("back "))) << bench.output().toStdString();
    // mid(5) drops "back ", so "back /dev/pts/7" leaves "/dev/pts/7". bench.device() is no use
    // here: it keeps the path from the first ready line.
    EXPECT_EQ(QFileInfo(bench.linkPath()).symLinkTarget(), back.mid(5));
    ASSERT_TRUE(succeeded(line.open()));
    EXPECT_TRUE(ask(line, "*IDN?\r\n").startsWith("HEWLETT-PACKARD,"));
    line.close();
    EXPECT_EQ(bench.stop(), 0);
    EXPECT_FALSE(QFileInfo::exists(bench.linkPath()));
}

TEST(BenchPty, AnAgeingLampKeepsItsHoursInTheFolder) {
    ProgramFolder folder;
    folder.write("BenchLamp.txt", "burned_hours=12.5\n");
    {
        // A bench whose lamp does not age leaves its hours alone.
        BenchProcess still(folder.path());
        // This bench lives in its own block so that it has ended before the next one takes the
        // same folder and port.
        ASSERT_TRUE(still.ready()) << still.output().toStdString();
        EXPECT_EQ(still.stop(), 0);
        EXPECT_EQ(folder.read("BenchLamp.txt"), "burned_hours=12.5\n");
    }
    BenchProcess bench(folder.path(), {QStringLiteral("--lamp-ageing"), QStringLiteral("0.01")});
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    // The 12.500 h in this line shows that the bench took its starting hours from the file written
    // above.
    EXPECT_FALSE(bench.waitForOutputLine("lamp ageing 0.01 %/h after 12.500 h").isEmpty())
        << bench.output().toStdString();
    QtSerialLine line(folder.path());
    ASSERT_TRUE(succeeded(line.open()));
    // These commands switch the output on and set it, so that the hours have a reason to grow.
    // They take five times 200 ms, and the sleep after them brings the time to about 1.5 s.
    for (const QByteArray& c : {QByteArray("GRST\r"), QByteArray("ADR 6\r"), QByteArray("OUT ON\r"),
                                QByteArray("PV 140\r\n"), QByteArray("PC 7.9\r")})
        EXPECT_EQ(ask(line, c, 200), QByteArray());
    QThread::msleep(500);
    line.close();
    EXPECT_EQ(bench.stop(), 0);
    // Read after stop(), so that the bench can no longer change the file.
    const QByteArray kept = folder.read("BenchLamp.txt");
    ASSERT_TRUE(kept.startsWith("burned_hours=")) << kept.toStdString();
    // mid(13) skips "burned_hours=", which is 13 characters long.
    const double hours = kept.mid(13).trimmed().toDouble();
    EXPECT_GT(hours, 12.5);
    // The hours must grow in real time: ten seconds are 10 / 3600, about 0.0028 h, while the lamp
    // had roughly 1.5 s, about 0.0004 h. A mix-up of seconds and hours would overshoot this bound
    // by far.
    EXPECT_LT(hours, 12.5 + 10.0 / 3600);

    // Hours it cannot read are no lamp to go on with.
    folder.write("BenchLamp.txt", "yesterday\n");
    QString err;
    // An unreadable lamp file ends the bench with 1, unlike bad arguments, which end it with 2.
    EXPECT_EQ(BenchProcess::runToEnd(
                  {"--folder", folder.path(), "--port", "1", "--lamp-ageing", "0.01"}, &err),
              1);
    EXPECT_TRUE(err.contains("BenchLamp.txt: no \"burned_hours=H\"")) << err.toStdString();
}

TEST(BenchPty, HelpShowsEveryOptionAndFault) {
    for (const QString& help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        SCOPED_TRACE(help.toStdString());
        QString out;
        QString err;
        EXPECT_EQ(BenchProcess::runToEnd({help}, &err, &out), 0);
        // Help that was asked for belongs on standard output and counts as success, so standard
        // error stays empty.
        EXPECT_EQ(err, QString());
        // Each text is only searched for, so renaming an option breaks this test, but a newly
        // added option has to be entered here by hand.
        for (const char* text :
             {"Usage: tessaline-bench --folder DIR --port N", "--folder <DIR>", "--create",
              "--port <N>", "--release <R>", "--shunt <OHMS>", "--fault <NAME[=VALUE]>",
              "--seed <S>", "--quiet", "--log <FILE>", "--lamp-ageing <PCT>", "dvm-silent",
              "dead-after=SECONDS", "vanish=FROM,UNTIL", "\"ready <device>\"", "\"back <device>\"",
              "Exit status"})
            EXPECT_TRUE(out.contains(QString::fromLatin1(text))) << text << "\n"
                                                                 << out.toStdString();
    }
}

TEST(BenchPty, RefusesBadArgumentsWithUsage) {
    const QStringList port = {QStringLiteral("--port"), QStringLiteral("1")};
    // This folder must not exist beforehand: the last check of the test uses it to show that a
    // refused run creates nothing.
    const QStringList folder = {QStringLiteral("--folder"), QStringLiteral("/tmp/unused-bench")};
    // The first three rows leave out required options. Later ones include ports 0 and 256, a
    // --seed without its value, a value given to the --quiet switch, and a vanish period that ends
    // before it begins.
    const QList<QStringList> cases = {
        {},
        folder,
        port,
        folder + QStringList{QStringLiteral("--port"), QStringLiteral("0")},
        folder + QStringList{QStringLiteral("--port"), QStringLiteral("256")},
        folder + port + QStringList{QStringLiteral("--release"), QStringLiteral("modern")},
        folder + port + QStringList{QStringLiteral("--shunt"), QStringLiteral("-0.1")},
        folder + port + QStringList{QStringLiteral("--fault"), QStringLiteral("nonsense")},
        folder + port + QStringList{QStringLiteral("--seed")},
        folder + port + QStringList{QStringLiteral("--colour")},
        folder + port + QStringList{QStringLiteral("--quiet=yes")},
        folder + port + QStringList{QStringLiteral("extra")},
        folder + port + QStringList{QStringLiteral("--fault"), QStringLiteral("vanish=4,2")},
        folder + port + QStringList{QStringLiteral("--lamp-ageing"), QStringLiteral("-1")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        QString err;
        EXPECT_EQ(BenchProcess::runToEnd(args, &err), 2);
        EXPECT_TRUE(err.contains(QStringLiteral("Usage: tessaline-bench"))) << err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/unused-bench")));
}

// The folder the bench serves is where the program looks for its port: a mistyped one is
// refused, not made, unless --create asks for it.
TEST(BenchPty, ServesOnlyAFolderThatIsThereUnlessToldToCreateIt) {
    ProgramFolder root;
    root.write(QStringLiteral("plain-file"), "x");
    // Two levels are missing here, so the later check on the outer one shows that a refusal does
    // not leave even a parent folder behind.
    const QString mistyped = root.file(QStringLiteral("mistyped/Tessaline"));
    const QString file = root.file(QStringLiteral("plain-file"));
    struct Case {
        QString folder;
        QStringList more;
        QString why;
    };
    // The last case shows that --create makes only what is missing: it does not replace a plain
    // file that stands in the way.
    const Case refusals[] = {
        {mistyped,
         {},
         QStringLiteral("--folder %1 does not exist (--create makes it)").arg(mistyped)},
        {file, {}, QStringLiteral("--folder %1 is not a folder").arg(file)},
        {file,
         {QStringLiteral("--create")},
         QStringLiteral("--folder %1 is not a folder").arg(file)},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.why.toStdString());
        QString err;
        QString out;
        EXPECT_EQ(
            BenchProcess::runToEnd(QStringList{QStringLiteral("--folder"), c.folder,
                                               QStringLiteral("--port"), QStringLiteral("1")} +
                                       c.more,
                                   &err, &out),
            2);
        // The reason must fill the whole first line, hence the line end in the comparison;
        // startsWith() allows further text after it.
        EXPECT_TRUE(err.startsWith(QStringLiteral("tessaline-bench: ") + c.why + u'\n'))
            << err.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("ready"))) << out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("mistyped"))));

    // BenchProcess keeps its output file inside the folder it serves, and this folder does not
    // exist until the bench makes it. So the child is run directly and its output read from the
    // pipe.
    TestProcess bench(BenchProcess::program(),
                      {QStringLiteral("--folder"), mistyped, QStringLiteral("--port"),
                       QStringLiteral("1"), QStringLiteral("--create")});
    QByteArray out;
    // Output can arrive in pieces, so they are gathered until the ready text shows up or ten
    // seconds have passed.
    for (QDeadlineTimer deadline(10000); !out.contains("ready ") && !deadline.hasExpired();)
        if (bench.waitForReadyRead(100))
            out += bench.readAllStandardOutput();
    EXPECT_TRUE(out.startsWith("ready /dev/pts/")) << out.toStdString();
    EXPECT_TRUE(QFileInfo(mistyped + QStringLiteral("/ports/com1")).isSymLink());
    bench.terminate();
    EXPECT_TRUE(bench.waitForFinished(10000));
}

// ports/ is made as the folder is shared: where the folder's group may write in it (a station
// folder), any operator of that group may link an adapter beside the bench's link.
TEST(BenchPty, MakesItsPortsFolderForTheGroupThatSharesTheFolder) {
    // Root can give the folder a group of its own, which ports/ must then take even without
    // the folder's setgid bit.
    const group* dialout = ::getgrnam("dialout");
    // Without root the test can count only on its own group, and root on a system without dialout
    // uses its own as well.
    const gid_t shared = ::geteuid() == 0 && dialout ? dialout->gr_gid : ::getegid();
    struct Case {
        mode_t folderMode;
        mode_t portsMode;
    };
    // Where the group may write, ports/ must be group-writable too and carry the setgid bit
    // (02000), which makes new entries take the folder's group. With 0755 the group may not write,
    // so ports/ stays plain.
    const Case cases[] = {
        {0755, 0755},
        {0775, 02775},
        {02770, 02770},
    };
    // The child inherits this mask, which strips group write from newly made folders: 0775 would
    // come out as 0755. Finding 02775 therefore shows that the bench sets the mode explicitly. The
    // mask belongs to the whole test process, so the old one is put back at the end.
    const mode_t umaskBefore = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folderMode);
        ProgramFolder folder;
        const QByteArray path = QFile::encodeName(folder.path());
        // A uid of -1 leaves the owner as it is. The group is set before the mode because chmod()
        // by an ordinary user silently drops setgid when the folder's group is not one of the
        // user's own.
        ASSERT_EQ(::chown(path.constData(), static_cast<uid_t>(-1), shared), 0);
        ASSERT_EQ(::chmod(path.constData(), c.folderMode), 0);
        BenchProcess bench(folder.path());
        ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
        struct stat ports {};
        ASSERT_EQ(
            ::stat(QFile::encodeName(folder.file(QStringLiteral("ports"))).constData(), &ports), 0);
        // 07777 removes the file type from st_mode but keeps setgid, which a mask of 0777 would
        // lose.
        EXPECT_EQ(ports.st_mode & 07777, c.portsMode);
        // The group matters only where it may write, so the 0755 case leaves it unchecked.
        if (c.folderMode & S_IWGRP) {
            EXPECT_EQ(ports.st_gid, shared);
        }
    }
    ::umask(umaskBefore);
}
