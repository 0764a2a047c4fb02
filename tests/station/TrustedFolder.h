#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A fresh folder for one test, in a place TrustedPath accepts: every folder above it belongs
// to root or this user and is writable by nobody else. It lies under the test's build folder
// or, where that is not such a place, under the home folder. Where neither is, isValid() is
// false and why() says so: a test that needs it skips.
class TrustedFolder {
public:
    TrustedFolder();

    bool isValid() const { return dir_ != nullptr; }
    const QString& why() const { return why_; }
    QString path() const;
    QString file(const QString& name) const;

    // Writes `name` (and the folders it needs) with `mode`; its path.
    QString write(const QString& name, const QByteArray& content, int mode = 0644) const;
    QString mkdir(const QString& name, int mode = 0755) const;
    // The tests' event command, copied to `name` (a file of its own, mode 0755); its path.
    QString installProbe(const QString& name) const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString why_;
};

// Writes `content` to `path` (replacing what it held) with `mode`.
void writeFile(const QString& path, const QByteArray& content, int mode);

// Gives `path` to the user nobody. False when that cannot be done (this user is not root).
bool giveToNobody(const QString& path);
