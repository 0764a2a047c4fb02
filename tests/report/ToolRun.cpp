/*
 * Runs the report and soak programs as child processes for the tests and hands back exit code,
 * standard output and standard error as one value. Both wrappers go through runTool, which blocks
 * until the child ends or its time is up.
 */
#include "ToolRun.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

ToolOutput runTool(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess p;
    // A desktop session has a runtime folder; without one Qt says so on standard error,
    // where the tests read the tool's own complaints.
    static QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (environment.value("XDG_RUNTIME_DIR").isEmpty())
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
    p.setProcessEnvironment(environment);
    p.start(program, arguments);
    ToolOutput r;
    // A program that cannot start, runs over time or crashes lands here. The second wait lets the
    // killed child end before p is destroyed; its output is dropped.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not end normally");
        return r;
    }
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QJsonArray jsonArray(const ToolOutput& r, const QString& key) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    // A failed parse marks the test failed but goes on: the empty document then yields an empty
    // array, as a missing key does.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    return doc.object().value(key).toArray();
}

ToolOutput report(const QStringList& arguments) {
    return runTool(QStringLiteral(TESSALINE_REPORT_PATH), arguments);
}

ToolOutput soak(const QStringList& arguments) {
    // Soak runs get four minutes.
    return runTool(QStringLiteral(TESSALINE_SOAK_PATH), arguments, 240000);
}

QString soakFolderTemplate() {
    return QDir(QStringLiteral("/dev/shm")).exists()
               ? QStringLiteral("/dev/shm/tessaline-report-test-XXXXXX")
               : QDir::tempPath() + QStringLiteral("/tessaline-report-test-XXXXXX");
}
