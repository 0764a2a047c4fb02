/*
 * Starts the built command-line tools as separate processes and hands their status and decoded
 * output to the tests. Both tool wrappers go through one runner, and the JSON helper then takes an
 * array out of the result.
 */
#include "ToolRun.h"

#include "support/TestProcess.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

ToolOutput runTool(const QString& program, const QStringList& arguments, int timeoutMs) {
    // A desktop session has a runtime folder; without one Qt says so on standard error,
    // where the tests read the tool's own complaints.
    static QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A variable that is set but empty counts as missing too.
    if (environment.value("XDG_RUNTIME_DIR").isEmpty())
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
    const TestProcess::Ran ran = TestProcess::run(program, arguments, timeoutMs,
                                                  TestProcess::Setup::inEnvironment(environment));
    ToolOutput r;
    // Status stays at its initial -1 and whatever the program printed is dropped.
    if (ran.status < 0) {
        r.err = QStringLiteral("did not end normally");
        return r;
    }
    r.status = ran.status;
    r.out = QString::fromUtf8(ran.out);
    r.err = QString::fromUtf8(ran.err);
    return r;
}

QJsonArray jsonArray(const ToolOutput& r, const QString& key) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    // A parse error fails the test without stopping it; the caller then gets an empty array, as it
    // does, without a failure, for an absent key.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    return doc.object().value(key).toArray();
}

ToolOutput report(const QStringList& arguments) {
    return runTool(QStringLiteral(TESSALINE_REPORT_PATH), arguments);
}

ToolOutput soak(const QStringList& arguments) {
    // Four minutes instead of the default one.
    return runTool(QStringLiteral(TESSALINE_SOAK_PATH), arguments, 240000);
}

QString soakFolderTemplate() {
    // Only a name pattern; nothing is created here.
    return QDir(QStringLiteral("/dev/shm")).exists()
               ? QStringLiteral("/dev/shm/tessaline-report-test-XXXXXX")
               : QDir::tempPath() + QStringLiteral("/tessaline-report-test-XXXXXX");
}
