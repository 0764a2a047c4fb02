#pragma once

#include "app/ReleaseDescription.h"
#include "instruments/SupplyCommandSet.h"

// Release 3.4: lamp name and instrument number name the run file, with the day of the year.
class CurrentRelease : public ReleaseDescription {
public:
    QString programTitle() const override { return QStringLiteral("Tessaline"); }
    int versionMajor() const override { return 3; }
    int versionMinor() const override { return 4; }
    int versionRevision() const override { return 0; }
    QString versionText() const override { return QStringLiteral("3.04"); }
    QString mainCaption() const override { return QStringLiteral("Tessaline 3.4 - August 2003"); }
    const SupplyCommandSet& supply() const override { return supply_; }
    MonitorOptions monitorOptions() const override { return {4, true}; }
    frmSystem::Look systemLook() const override { return {QStringLiteral(" System"), 3420}; }
    bool askRunNames(RunQuestions& questions, RunState& state) const override;

    // The run file's name: lamp name, day of the year (3 digits), year, instrument number.
    static QString runFileName(const QString& lampName, const QDate& date,
                               const QString& instrumentNumber);

private:
    CurrentSupplyCommands supply_;
};
