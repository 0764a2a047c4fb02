#include "station/TrustedPath.h"

#include "station/SharedFile.h"
#include "station/SystemNames.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// How deep scripts may name scripts as their interpreters (the kernel stops at a few too).
constexpr int MaxInterpreterDepth = 4;
// The most of a "#!" line the kernel reads.
constexpr qint64 HashBangLength = 256;

// What a folder of root's with the sticky bit may be (as /tmp): writable by others, who
// cannot remove or rename what is not theirs in it.
enum class Sticky { Refused, Allowed };

// Fails with why when someone else than root or `uid` could have changed the file (or, with
// `folder`, the folder) at `path`. `st` gets what was found there.
Result<void> closedToOthers(const QByteArray& path, bool folder, uid_t uid, struct stat& st,
                            Sticky sticky = Sticky::Refused) {
    const QString shown = QFile::decodeName(path);
    if (::lstat(path.constData(), &st) != 0)
        return Failure(QStringLiteral("%1: %2").arg(shown, SystemNames::error(errno)));
    if (folder && !S_ISDIR(st.st_mode))
        return Failure(QStringLiteral("%1 is not a folder").arg(shown));
    if (!folder && !S_ISREG(st.st_mode))
        return Failure(QStringLiteral("%1 is not a file").arg(shown));
    if (st.st_uid != 0 && st.st_uid != uid)
        return Failure(QStringLiteral("%1 belongs to %2").arg(shown, SystemNames::user(st.st_uid)));
    if (sticky == Sticky::Allowed && st.st_uid == 0 && (st.st_mode & S_ISVTX))
        return {};
    if (st.st_mode & S_IWOTH)
        return Failure(QStringLiteral("%1 is writable by every user").arg(shown));
    if (st.st_mode & S_IWGRP)
        return Failure(QStringLiteral("%1 is writable by its group").arg(shown));
    return {};
}

QByteArray parentOf(const QByteArray& path) {
    // "/etc/x" gives "/etc"; "/etc", whose only slash is at 0, gives "/" and not an empty path,
    // which the loop in check() needs to end.
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

Result<QByteArray> resolved(const QString& path) {
    const QByteArray given = QFile::encodeName(path);
    char* real = ::realpath(given.constData(), nullptr);
    if (!real)
        return Failure(QStringLiteral("%1: %2").arg(path, SystemNames::error(errno)));
    const QByteArray out(real);
    std::free(real);
    return out;
}

// Every folder from `folder` up to the root, by the rule above.
Result<void> foldersClosed(QByteArray folder, uid_t uid, Sticky sticky) {
    for (;; folder = parentOf(folder)) {
        struct stat st {};
        if (const Result<void> closed = closedToOthers(folder, true, uid, st, sticky); !closed)
            return closed;
        if (folder == "/")
            return {};
    }
}

// The words of a "#!" line after the interpreter, as `env` sees them: the kernel hands the
// rest of the line over as one argument, which `env -S` splits.
QList<QByteArray> envWords(const QByteArray& rest) {
    QList<QByteArray> words;
    for (const QByteArray& w : rest.simplified().split(' '))
        if (!w.isEmpty())
            words << w;
    return words;
}

Result<FileIdentity> checkScript(const QString& path, uid_t uid, const QByteArray& searchPath,
                                 int depth);

// The program `env` runs for `word`, looked up along `searchPath` as env does: every folder
// searched before it is found is one where another program of that name could appear.
Result<QString> foundAlongPath(const QByteArray& word, const QByteArray& searchPath, uid_t uid) {
    for (const QByteArray& folder : searchPath.split(':')) {
        if (!folder.startsWith('/'))
            return Failure(QStringLiteral("the PATH holds the folder \"%1\", which is no whole "
                                          "path")
                               .arg(QFile::decodeName(folder)));
        if (const Result<void> closed = foldersClosed(folder, uid, Sticky::Refused); !closed) {
            // A folder that is not there cannot hold a program; one that is must be closed.
            struct stat st {};
            if (::stat(folder.constData(), &st) != 0 && errno == ENOENT)
                continue;
            return closed.failure();
        }
        const QByteArray candidate = folder + '/' + word;
        if (::access(candidate.constData(), X_OK) == 0)
            return QFile::decodeName(candidate);
    }
    return Failure(QStringLiteral("%1 is not found along the PATH").arg(QFile::decodeName(word)));
}

// The interpreter that the "#!" line of the file at `path` names, checked; nothing to check
// for a file that is no script.
Result<void> interpreterChecked(const FileIdentity& file, uid_t uid, const QByteArray& searchPath,
                                int depth) {
    const Result<SharedFile::Read> head = SharedFile::head(file.path, HashBangLength);
    if (!head)
        return head.failure();
    if (head->found.st_dev != file.device || head->found.st_ino != file.inode)
        return Failure(QStringLiteral("%1 was replaced while it was checked").arg(file.path));
    const QByteArray& text = head->content;
    if (!text.startsWith("#!"))
        return {};
    const qsizetype end = text.indexOf('\n');
    const QByteArray line = text.mid(2, end < 0 ? -1 : end - 2).trimmed();
    qsizetype blank = 0;
    while (blank < line.size() && line[blank] != ' ' && line[blank] != '\t')
        ++blank;
    const QByteArray interpreter = line.left(blank);
    const QString says = QStringLiteral("%1: its interpreter %2").arg(file.path);
    if (!interpreter.startsWith('/'))
        return Failure(says.arg(QFile::decodeName(interpreter)) +
                       QStringLiteral(" is no whole path"));
    const Result<FileIdentity> checked =
        checkScript(QFile::decodeName(interpreter), uid, searchPath, depth + 1);
    if (!checked)
        return Failure(says.arg(QFile::decodeName(interpreter)) + QStringLiteral(": ") +
                       checked.why());
    if (!interpreter.endsWith("/env"))
        return {};
    // `env` runs what it finds along the PATH: that is the interpreter then.
    for (const QByteArray& word : envWords(line.mid(blank))) {
        if (word.startsWith('-') || word.contains('='))
            continue;
        const Result<QString> found = word.contains('/') ? Result<QString>(QFile::decodeName(word))
                                                         : foundAlongPath(word, searchPath, uid);
        if (!found)
            return Failure(says.arg(QFile::decodeName(word)) + QStringLiteral(": ") + found.why());
        const Result<FileIdentity> program = checkScript(*found, uid, searchPath, depth + 1);
        if (!program)
            return Failure(says.arg(*found) + QStringLiteral(": ") + program.why());
        return {};
    }
    return Failure(says.arg(QFile::decodeName(interpreter)) +
                   QStringLiteral(" is given no program to run"));
}

Result<FileIdentity> checkScript(const QString& path, uid_t uid, const QByteArray& searchPath,
                                 int depth) {
    if (depth > MaxInterpreterDepth)
        return Failure(QStringLiteral("%1: too many interpreters one behind the other").arg(path));
    Result<FileIdentity> file = TrustedPath::check(path, uid);
    if (!file)
        return file;
    if (const Result<void> interpreter = interpreterChecked(*file, uid, searchPath, depth);
        !interpreter)
        return interpreter.failure();
    return file;
}

} // namespace

namespace TrustedPath {

Result<FileIdentity> check(const QString& path, uid_t uid) {
    const Result<QByteArray> file = resolved(path);
    if (!file)
        return file.failure();
    struct stat st {};
    if (const Result<void> closed = closedToOthers(*file, false, uid, st); !closed)
        return closed.failure();
    // A folder that others may write to lets them put another file under the same name.
    if (const Result<void> closed = foldersClosed(parentOf(*file), uid, Sticky::Refused); !closed)
        return closed.failure();
    return FileIdentity{QFile::decodeName(*file), path, st.st_dev, st.st_ino};
}

QByteArray commandSearchPath() {
    const QByteArray path = qgetenv("PATH");
    if (!path.isEmpty())
        return path;
    // What execvp and env fall back on.
    const size_t n = ::confstr(_CS_PATH, nullptr, 0);
    QByteArray fallback(qsizetype(n), '\0');
    ::confstr(_CS_PATH, fallback.data(), n);
    return QByteArray(fallback.constData());
}

Result<FileIdentity> checkCommand(const QString& path, uid_t uid, const QByteArray& searchPath) {
    return checkScript(path, uid, searchPath, 0);
}

Result<FileIdentity> recheck(const FileIdentity& checked, uid_t uid, const QByteArray& searchPath) {
    return checkCommand(checked.named.isEmpty() ? checked.path : checked.named, uid, searchPath);
}

Result<QString> checkFolder(const QString& path, uid_t uid) {
    const Result<QByteArray> folder = resolved(path);
    if (!folder)
        return folder.failure();
    struct stat st {};
    if (const Result<void> closed = closedToOthers(*folder, true, uid, st); !closed)
        return closed.failure();
    if (*folder != "/") {
        if (const Result<void> closed = foldersClosed(parentOf(*folder), uid, Sticky::Allowed);
            !closed)
            return closed.failure();
    }
    return QFile::decodeName(*folder);
}

bool isSharedSticky(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == 0 && (st.st_mode & S_ISVTX) && (st.st_mode & (S_IWGRP | S_IWOTH));
}

} // namespace TrustedPath
