/*
 * Gives tests short names for files in a temporary folder: file() turns a name into a path, and
 * the other methods go through it. Content is handled as bytes, so line ends stay as the program
 * wrote them.
 */
#include "support/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

ProgramFolder::ProgramFolder() {
    EXPECT_TRUE(dir_.isValid());
}

QString ProgramFolder::file(const QString& name) const {
    return QDir(dir_.path()).filePath(name);
}

void ProgramFolder::write(const QString& name, const QByteArray& content) const {
    QDir().mkpath(QFileInfo(file(name)).absolutePath());
    QFile f(file(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    f.write(content);
}

QByteArray ProgramFolder::read(const QString& name) const {
    // A missing file reads as empty; exists() tells the two apart.
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool ProgramFolder::exists(const QString& name) const {
    return QFileInfo::exists(file(name));
}

QStringList ProgramFolder::lines(const QString& name) const {
    QString text = QString::fromUtf8(read(name));
    QStringList out = text.split(QStringLiteral("\r\n"));
    // "a\r\nb\r\n" splits into a, b and an empty piece, which is dropped. An empty file gives no
    // lines.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

QString ProgramFolder::nativeFile(const QString& name) const {
    return QDir::toNativeSeparators(file(name));
}
