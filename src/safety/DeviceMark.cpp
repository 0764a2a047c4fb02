/*
 * Marks a device as taken by a run, through a small file in a lock folder shared between users
 * that names the program folder of that run. The file name holds the user's id and a hash of the
 * resolved device path, so a search from another folder or user finds it by the hash alone. A mark
 * by itself proves little: the search also reads the journal in the folder it names before
 * reporting it.
 */
#include "safety/DeviceMark.h"

#include "safety/RunJournal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto Prefix = "tessaline-";
constexpr qint64 MaxMark = 4096;

// The device itself, whichever link led to it.
QString realDevice(const QString& device) {
    // The canonical path is empty when the device does not exist, as with an unplugged adapter;
    // the cleaned path then stands in.
    const QString real = QFileInfo(device).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(device) : real;
}

QString hashOf(const QString& device) {
    // Keeps 24 hex digits, 96 bits of the digest. Changing the length or the hash would leave
    // marks already set unfindable.
    return QString::fromLatin1(
        QCryptographicHash::hash(realDevice(device).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(24));
}

// A mark's text, read without following a link and only from a plain file of sane size: the
// lock folder is everybody's.
std::optional<QByteArray> readMark(const QString& path) {
    // Without O_NONBLOCK, opening a FIFO planted under this name would wait for a writer. The
    // checks below use the descriptor, so they judge the very file that was opened.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    QByteArray text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MaxMark) {
        text.resize(static_cast<qsizetype>(info.st_size));
        const ssize_t n = ::read(fd, text.data(), static_cast<size_t>(text.size()));
        text.resize(n > 0 ? static_cast<qsizetype>(n) : 0);
    }
    ::close(fd);
    // A file that is too large or not plain gives empty text rather than nullopt.
    return text;
}

QString folderOf(const QByteArray& mark) {
    for (const QByteArray& line : mark.split('\n'))
        if (line.startsWith("folder "))
            return QString::fromUtf8(line.mid(7));
    return {};
}

} // namespace

DeviceMark::DeviceMark(QString lockFolder) : folder_(std::move(lockFolder)) {}

QString DeviceMark::nameFor(const QString& device, uint uid) {
    return QStringLiteral("%1%2-%3.mark").arg(QLatin1String(Prefix)).arg(uid).arg(hashOf(device));
}

std::optional<QString> DeviceMark::standingElsewhere(const QString& device,
                                                     const QString& ownFolder) const {
    const QString suffix = QStringLiteral("-%1.mark").arg(hashOf(device));
    const QDir dir(folder_);
    const QString own = QDir(ownFolder).canonicalPath();
    // The wildcard stands for the user id, so marks of all users for this device match.
    for (const QString& name :
         dir.entryList({QLatin1String(Prefix) + QLatin1Char('*') + suffix}, QDir::Files)) {
        const std::optional<QByteArray> mark = readMark(dir.filePath(name));
        if (!mark)
            continue;
        const QString folder = folderOf(*mark);
        if (folder.isEmpty() || QDir(folder).canonicalPath() == own)
            continue;
        // A mark whose run has gone (its folder holds no journal of this device) is no mark.
        const Result<RunJournal> journal = RunJournal::read(folder);
        if (journal.missing())
            continue;
        // A journal that is there but unreadable, or names no device, does not pass this test, so
        // its mark still stands: doubt counts as taken.
        if (journal && !journal->device.isEmpty() &&
            realDevice(journal->device) != realDevice(device))
            continue;
        return folder;
    }
    return std::nullopt;
}

Result<void> DeviceMark::set(const QString& device, const QString& ownFolder) const {
    const QString path = QDir(folder_).filePath(nameFor(device, ::geteuid()));
    const QByteArray text = "folder " + QDir(ownFolder).absolutePath().toUtf8() + "\ndevice " +
                            realDevice(device).toUtf8() + '\n';
    // Mode 0644, less the umask, lets other users read the mark, which their search needs.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return Failure(
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {};
    const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // A short write counts as a failure too.
    const bool written =
        plain && ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    if (!written)
        return Failure(QStringLiteral("%1 could not be written").arg(path));
    return Result<void>::done();
}

void DeviceMark::clear(const QString& device, const QString& ownFolder) const {
    const QString path = QDir(folder_).filePath(nameFor(device, ::geteuid()));
    const std::optional<QByteArray> mark = readMark(path);
    // The same user may have marked the device from another folder since, under the same file
    // name; that mark has to stay.
    if (!mark || QDir(folderOf(*mark)).canonicalPath() != QDir(ownFolder).canonicalPath())
        return;
    // Gone already, or never made: nothing more to take away.
    (void)QFile::remove(path);
}
