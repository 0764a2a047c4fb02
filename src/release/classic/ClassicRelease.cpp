/*
 * Asks for the run file name and then the lamp name, and puts the answers into the run state. Each
 * question carries its own check, and an absent answer ends the method with false.
 */
#include "release/classic/ClassicRelease.h"

#include "app/RunQuestions.h"
#include "common/FileNameRule.h"
#include "common/RecordStyle.h"
#include "common/RunState.h"

// The operator names the run file here: the date plays no part.
bool ClassicRelease::askRunNames(RunQuestions& questions, RunState& state) const {
    const std::optional<QString> file =
        questions.ask({QStringLiteral("Please Enter A Name For The Output File"),
                       QStringLiteral("Output File"), QStringLiteral("LampCal.CSV"),
                       QStringLiteral("You either cancelled or didn't enter a file name."),
                       QStringLiteral("Output File"), &FileNameRule::check});
    if (!file)
        return false;
    // Stored before the second question, so a cancelled lamp name leaves the new file name in the
    // state.
    state.OutputFileName = *file;
    // Here the lamp name goes only into the lamp test log.
    const std::optional<QString> lamp = questions.ask(
        {QStringLiteral("Please Enter Lamp Name"), QStringLiteral("Lamp Name"), QString(),
         QStringLiteral("You either cancelled or didn't enter a name"),
         QStringLiteral("Output File"), [](const QString& text) -> Result<void> {
             // The name becomes no part of a file name here, so the record's rule applies instead
             // of FileNameRule.
             if (RecordStyle::canCarry(text))
                 return {};
             return Failure(QStringLiteral("A lamp name cannot hold a double quote or control "
                                           "characters."));
         }});
    if (!lamp)
        return false;
    state.LampName = *lamp;
    return true;
}
