/*
 * Finds a place for a test's files by making a temporary folder in each candidate base and asking
 * TrustedPath about a file inside it. The first folder accepted is kept in dir_, and the paths
 * handed out later start there. If neither is accepted dir_ stays null, so isValid() must hold
 * before a path is asked for.
 */
#include "TrustedFolder.h"

#include "station/TrustedPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

TrustedFolder::TrustedFolder() {
    for (const QString& base : {QStringLiteral(STATION_TEST_FOLDER), QDir::homePath()}) {
        auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/station-XXXXXX"));
        if (!dir->isValid())
            continue;
        ::chmod(QFile::encodeName(dir->path()).constData(), 0755);
        const QString sentinel = dir->filePath(QStringLiteral("sentinel"));
        QFile(sentinel).open(QIODevice::WriteOnly);
        const auto trusted = TrustedPath::check(sentinel, ::geteuid());
        // Leaves the folder empty for the test.
        QFile::remove(sentinel);
        if (trusted) {
            dir_ = std::move(dir);
            return;
        }
        why_ += (why_.isEmpty() ? QString() : QStringLiteral("; ")) + trusted.why();
    }
    why_ = QStringLiteral("no folder here that only root and this user can change: ") + why_;
}

// Symbolic links in the base are resolved, so tests compare against real paths. Dereferences dir_,
// which is null when no folder was accepted.
QString TrustedFolder::path() const {
    return QFileInfo(dir_->path()).canonicalFilePath();
}

QString TrustedFolder::file(const QString& name) const {
    return path() + QLatin1Char('/') + name;
}

QString TrustedFolder::write(const QString& name, const QByteArray& content, int mode) const {
    const QString target = file(name);
    QDir().mkpath(QFileInfo(target).absolutePath());
    writeFile(target, content, mode);
    return target;
}

// The mode is set by chmod after the content is written: the umask cannot narrow it, and 0444 does
// not hinder this write.
void writeFile(const QString& path, const QByteArray& content, int mode) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

QString TrustedFolder::mkdir(const QString& name, int mode) const {
    const QString target = file(name);
    QDir().mkpath(target);
    ::chmod(QFile::encodeName(target).constData(), mode_t(mode));
    return target;
}

QString TrustedFolder::installProbe(const QString& name) const {
    QFile probe(QStringLiteral(EVENT_COMMAND_PROBE));
    probe.open(QIODevice::ReadOnly);
    return write(name, probe.readAll(), 0755);
}

// lchown changes a symbolic link itself, not what it points to.
bool giveToNobody(const QString& path) {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody && ::geteuid() == 0 &&
           ::lchown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}
