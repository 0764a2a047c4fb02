/*
 * Supplies the fixed values and the supply commands by which the shared program behaves as this
 * release; only the run questions need code of their own.
 */
#pragma once

#include "app/ReleaseDescription.h"
#include "instruments/SupplyCommandSet.h"

// Release 3.2: the operator names the run file; the supply speaks CLR/VSET/ISET/OVSET.
class ClassicRelease : public ReleaseDescription {
public:
    QString programTitle() const override { return QStringLiteral("TessalineClassic"); }
    int versionMajor() const override { return 3; }
    int versionMinor() const override { return 2; }
    int versionRevision() const override { return 2; }
    // Written out separately from the three numbers above (3, 2, 2), so change them together.
    QString versionText() const override { return QStringLiteral("3.02.0002"); }
    QString mainCaption() const override { return QStringLiteral("Tessaline 3.2 - December 2000"); }
    const SupplyCommandSet& supply() const override { return supply_; }
    MonitorOptions monitorOptions() const override { return {6, false}; }
    frmSystem::Look systemLook() const override { return {QStringLiteral(" "), 3525}; }
    bool askRunNames(RunQuestions& questions, RunState& state) const override;

private:
    // supply() hands out a reference to this member, so the release must outlive its users.
    ClassicSupplyCommands supply_;
};
