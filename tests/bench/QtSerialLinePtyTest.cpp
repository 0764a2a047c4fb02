#include "BenchProcess.h"
#include "instruments/QtSerialLine.h"
#include "support/ProgramFolder.h"
#include "support/Succeeded.h"
#include "support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// QtSerialLine on a pseudo-terminal served by the bench: no event loop runs, as in the
// program, which only writes, sleeps and reads.

TEST(QtSerialLineOnBench, WritesArriveWithTheirTerminatorsWhileTheProgramOnlySleeps) {
    ProgramFolder folder;
    BenchProcess bench(folder.path());
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    QtSerialLine line(folder.path());
    ASSERT_TRUE(succeeded(line.open()));
    // Each command must reach the line while the program only sleeps after it: it is not
    // held back until some later call. The line is not touched until the bench has it.
    const QList<QByteArray> sent = {"*CLS\r\n", "PC 7.800004\r", "PV 140\r\n", "GRST\r"};
    for (int i = 0; i < sent.size(); ++i) {
        ASSERT_TRUE(line.write(sent[i]));
        EXPECT_EQ(bench.waitForLogLines(i + 1, 10000).size(), i + 1)
            << "command " << i + 1 << " held back: " << bench.output().toStdString();
    }
    const QStringList lines = bench.waitForLogLines(4);
    ASSERT_EQ(lines.size(), 4) << bench.output().toStdString();
    const QStringList expected = {QStringLiteral("CRLF *CLS"), QStringLiteral("CR PC 7.800004"),
                                  QStringLiteral("CRLF PV 140"), QStringLiteral("CR GRST")};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i].mid(lines[i].indexOf(QLatin1Char(' ')) + 1), expected[i]);
}

TEST(QtSerialLineOnBench, TextArrivingBetweenReadsComesInFrontOfTheNextReply) {
    ProgramFolder folder;
    BenchProcess bench(folder.path(),
                       {QStringLiteral("--fault"), QStringLiteral("late-reading=1")});
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    QtSerialLine line(folder.path());
    ASSERT_TRUE(succeeded(line.open()));

    // The late reply comes 450 ms after its command: read well before that, and look again
    // well after it, so that a slow machine does not move either read across it.
    QByteArray text;
    ASSERT_TRUE(line.write("READ?\r\n"));
    QThread::msleep(100);
    ASSERT_TRUE(line.read(&text));
    EXPECT_EQ(text, QByteArray());
    QThread::msleep(900); // the late reply arrives in here
    ASSERT_TRUE(line.write("*IDN?\r\n"));
    QThread::msleep(400);
    ASSERT_TRUE(line.read(&text));
    const QList<QByteArray> parts = text.split('\n');
    ASSERT_EQ(parts.size(), 3) << text.toStdString();
    EXPECT_TRUE(parts[0].startsWith('+') || parts[0].startsWith('-')) << text.toStdString();
    EXPECT_TRUE(parts[1].startsWith("HEWLETT-PACKARD,")) << text.toStdString();
}

TEST(QtSerialLineOnBench, OpenOfAMissingPortNamesPortAndDevice) {
    ProgramFolder folder;
    QDir(folder.path()).mkpath(QStringLiteral("ports"));
    const QString dangling = folder.file(QStringLiteral("ports/com3"));
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("ports/gone")), dangling));
    struct Case {
        int port;
        QString expected;
    };
    const Case cases[] = {
        {3, QStringLiteral("Comm 3 (%1): no such serial port").arg(dangling)},
        {200, QStringLiteral("Comm 200 (/dev/ttyS199): no such serial port")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        QtSerialLine line(folder.path());
        ASSERT_TRUE(line.setPortNumber(c.port));
        const Result<void> refused = line.open();
        EXPECT_FALSE(refused);
        EXPECT_FALSE(line.isOpen());
        EXPECT_EQ(refused.why(), c.expected);
    }
}

// A device this user may not open, for real: a pseudo-terminal of mode 0600 belonging to
// root, opened by the program's line in a process of an unprivileged user. The same
// device opened to everyone shows that nothing else stands in that user's way.
TEST(QtSerialLineOnPty, APortRefusedForPermissionsSaysWhichGroupTheUserNeeds) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the line is opened as the unprivileged user 65534 "
                        "(setpriv), against a device that belongs to root";
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QByteArray device = ::ptsname(master);

    // Everything the other user runs and reads lies in a folder it can reach.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tessaline-perm-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString probe = dir.filePath(QStringLiteral("serial-open-probe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SERIAL_OPEN_PROBE_PATH), probe));
    ASSERT_EQ(::chmod(QFile::encodeName(probe).constData(), 0755), 0);
    const QString folder = dir.filePath(QStringLiteral("Tessaline"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/ports")));
    const QString link = folder + QStringLiteral("/ports/com1");
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(device), link));

    // The probe's leak check would want a suppressions file that user may not read.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    env.remove(QStringLiteral("LSAN_OPTIONS"));

    struct Case {
        mode_t mode;
        QString printed;
    };
    const Case cases[] = {
        {0600, QStringLiteral("Comm 1 (%1): permission denied — the user must be in the "
                              "dialout group")
                   .arg(link)},
        {0666, QStringLiteral("open")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(device.constData(), c.mode), 0);
        TestProcess p(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups"), probe, folder, QStringLiteral("1")},
                      TestProcess::Setup::inEnvironment(env));
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), c.printed)
            << p.readAllStandardError().toStdString();
    }
    ::close(master);
}

// A hung-up device (a pulled USB adapter, or the bench's dead line) reads as end of file,
// which QSerialPort reports as a read error: the read fails.
TEST(QtSerialLineOnBench, ReadFailsOnceTheLineHasGone) {
    ProgramFolder folder;
    // The bench counts from its own start: the line is opened well before it dies.
    BenchProcess bench(folder.path(), {QStringLiteral("--fault"), QStringLiteral("dead-after=3")});
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    QtSerialLine line(folder.path());
    ASSERT_TRUE(succeeded(line.open()));
    QByteArray text;
    EXPECT_TRUE(line.read(&text));
    bool failed = false;
    for (int i = 0; i < 150 && !failed; ++i) {
        QThread::msleep(100);
        failed = !line.read(&text);
    }
    EXPECT_TRUE(failed) << "reads still succeed 15 s after the line died";
    EXPECT_EQ(text, QByteArray());
}

// A command whose bytes cannot leave (the device's output held up, as a stopped handshake or
// a hung adapter holds it) is a write that failed, not one that worked: and it never arrives
// later, behind the commands sent after it.
TEST(QtSerialLineOnPty, AWriteWhoseBytesCannotLeaveFails) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString device = QString::fromLocal8Bit(::ptsname(master));
    ProgramFolder folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("ports")));
    ASSERT_TRUE(QFile::link(device, folder.file(QStringLiteral("ports/com1"))));
    QtSerialLine line(folder.path());
    ASSERT_TRUE(succeeded(line.open()));
    ASSERT_TRUE(line.write("*CLS\r\n"));

    // The terminal's output suspended: nothing the line writes leaves it.
    const int other = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::tcflow(other, TCOOFF), 0);
    EXPECT_FALSE(line.write("PC 7.85\r"));
    ASSERT_EQ(::tcflow(other, TCOON), 0);
    EXPECT_TRUE(line.write("PC 7.7\r"));
    QThread::msleep(200);
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    EXPECT_EQ(QByteArray(buffer, n > 0 ? n : 0), QByteArray("*CLS\r\nPC 7.7\r"));
    ::close(other);
    ::close(master);
}

// A run keeps the device it opened: once its link has gone, the port is gone, and the line
// never falls back to the system's own port of that number.
TEST(QtSerialLineOnPty, AKeptDeviceIsNeverExchangedForTheSystemsPort) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ProgramFolder folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("ports")));
    const QString link = folder.file(QStringLiteral("ports/com1"));
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(::ptsname(master)), link));
    QtSerialLine line(folder.path());
    ASSERT_TRUE(succeeded(line.open()));
    EXPECT_EQ(line.device(), link);
    line.keepDevice(line.device());
    line.close();
    ASSERT_TRUE(QFile::remove(link));

    EXPECT_EQ(line.device(), link);
    const Result<void> refused = line.open();
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.why(), QStringLiteral("Comm 1 (%1): no such serial port").arg(link));
    // Without a run the number decides again.
    line.keepDevice({});
    EXPECT_EQ(line.device(), QStringLiteral("/dev/ttyS0"));
    ::close(master);
}
