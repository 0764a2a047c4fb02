/*
 * Settles a run whose journal still stands in the folder. With no journal, run() returns a default
 * outcome and shows no box. Otherwise it fills in a setup and hands it to RunRecovery, with an
 * OperatorPolicy that turns the buttons of a message box into answers.
 */
#include "app/StartupRecovery.h"

#include "platform/Platform.h"
#include "safety/RunJournal.h"

#include <QFile>

std::optional<RecoveryPolicy::Answer> OperatorPolicy::ask(const QString& whatIsKnown) {
    const QString text =
        whatIsKnown +
        QStringLiteral("\r\n\r\nNo: the supply is taken as switched off by hand; the run's lamp "
                       "test log record is written and its journal removed.\r\nCancel: the run "
                       "is left as it stands; no new run starts in this folder until it has "
                       "ended.\r\n\r\nRamp it down now?");
    switch (platform_.messageBox(text, Platform::Buttons::YesNoCancel, QString(),
                                 Platform::Icon::Warning, Platform::Button::Yes)) {
    case Platform::Button::Yes:
        return Answer::RampDown;
    case Platform::Button::No:
        return Answer::SwitchedOffByHand;
    // Cancel and whatever else the box may return leave the run standing, so only an explicit Yes
    // or No settles it.
    default:
        return Answer::Leave;
    }
}

void OperatorPolicy::tell(const QString& text) {
    platform_.messageBox(text, Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
}

RunRecovery::Outcome StartupRecovery::run() {
    if (!QFile::exists(RunJournal::path(folder_)))
        return {};
    // A journal that cannot be read leaves the name empty, and the recovery still goes ahead.
    QString lamp;
    if (const Result<RunJournal> j = RunJournal::read(folder_))
        lamp = j->lampName;
    RunRecovery::Setup setup;
    setup.who = RunRecovery::Who::Start;
    setup.programFolder = folder_;
    setup.ownSupply = &ownSupply_;
    setup.log = [this, lamp](EventKind kind, const QString& text) { logEvent_(kind, text, lamp); };
    setup.deviceMark = marks_;
    OperatorPolicy operatorAsked(platform_);
    return RunRecovery(setup, platform_, line_).run(operatorAsked);
}
