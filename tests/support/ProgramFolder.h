#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

// A fresh program folder for one test, removed afterwards.
class ProgramFolder {
public:
    ProgramFolder();

    QString path() const { return dir_.path(); }
    QString file(const QString& name) const;
    // The path as messages to the operator show it.
    QString nativeFile(const QString& name) const;
    QString dataFolder() const { return file(QStringLiteral("Data")); }

    void write(const QString& name, const QByteArray& content) const;
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;
    // Lines of a file, split at CR LF; a missing final CR LF leaves a partial last line.
    QStringList lines(const QString& name) const;

private:
    QTemporaryDir dir_;
};
