#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

// The built tools run as an operator runs them.
struct ToolOutput {
    int status = -1;
    QString out;
    QString err;
};

ToolOutput runTool(const QString& program, const QStringList& arguments, int timeoutMs = 60000);
// The array `key` of the JSON document the tool printed.
QJsonArray jsonArray(const ToolOutput& r, const QString& key);
// tessaline-report with these arguments.
ToolOutput report(const QStringList& arguments);
// tessaline-soak with these arguments; a soak of hours takes longer than a report.
ToolOutput soak(const QStringList& arguments);

// Where a test's soak runs write: a RAM disk where there is one, so that syncing each record
// costs nothing (the same as the soak tool's own temporary folder).
QString soakFolderTemplate();
