/*
 * Asks for the lamp name and the instrument number, keeps both in the run state and joins them
 * with the date into the run file's name. The second question's check builds the same name through
 * runFileName, so it depends on the first answer. A question left without an answer makes
 * askRunNames return false before the file name is set.
 */
#include "release/current/CurrentRelease.h"

#include "app/RunQuestions.h"
#include "calendar/Calendar.h"
#include "common/FileNameRule.h"
#include "common/NumberFormat.h"
#include "common/RunState.h"

QString CurrentRelease::runFileName(const QString& lampName, const QDate& date,
                                    const QString& instrumentNumber) {
    // Lamp "L12" on 5 February 2003 with instrument "071" gives "L120362003071.csv": day 36 is
    // padded to 036.
    return lampName + NumberText::zeroPadded(jdayCalc(date.year(), date.month(), date.day()), 3) +
           NumberText::zeroPadded(date.year(), 4) + instrumentNumber + QStringLiteral(".csv");
}

bool CurrentRelease::askRunNames(RunQuestions& questions, RunState& state) const {
    const std::optional<QString> lamp =
        questions.ask({QStringLiteral("Please Enter Lamp Name"), QStringLiteral("Lamp Name"),
                       QString(), QStringLiteral("You either cancelled or didn't enter a name"),
                       QStringLiteral("Output File"), &FileNameRule::check});
    if (!lamp)
        return false;
    state.LampName = *lamp;
    const QString lampName = state.LampName;
    const std::optional<QString> number = questions.ask(
        {QStringLiteral("Please Enter The Instrumnet's Number i.e. 071 "),
         QStringLiteral("Instrument's Number"), QStringLiteral("071"),
         QStringLiteral("You either cancelled or didn't enter a file name."),
         QStringLiteral("Instrument Number"), [&](const QString& text) {
             // The number has to pass alone first, then as part of the complete file name.
             if (const Result<void> usable = FileNameRule::check(text); !usable)
                 return usable;
             return FileNameRule::check(runFileName(lampName, questions.today(), text));
         }});
    // LampName already holds the new answer here, while InstrumentNumber and OutputFileName keep
    // their earlier values.
    if (!number)
        return false;
    state.InstrumentNumber = *number;
    // The day of the year is read once both answers are in.
    state.OutputFileName = runFileName(state.LampName, questions.today(), *number);
    return true;
}
