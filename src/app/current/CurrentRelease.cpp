/*
 * Asks the operator for a lamp name and an instrument number and builds from them, with the run's
 * date, the CSV file name kept in the run's state.
 */
#include "CurrentRelease.h"

#include "Calendar.h"
#include "NumberText.h"
#include "RunQuestions.h"
#include "RunStart.h"
#include "RunState.h"

QString CurrentRelease::runFileName(const QString& lampName, const QDate& date,
                                    const QString& instrumentNumber) {
    // The parts join without separators: lamp L1, a jdayCalc result of 45, year 2024 and
    // instrument 071 give L10452024071.csv.
    return lampName + NumberText::zeroPadded(jdayCalc(date.year(), date.month(), date.day()), 3) +
           NumberText::zeroPadded(date.year(), 4) + instrumentNumber + QStringLiteral(".csv");
}

void CurrentRelease::askRunNames(RunQuestions& questions, RunState& state,
                                 const QDate& today) const {
    state.LampName =
        questions.ask({QStringLiteral("Please Enter Lamp Name"), QStringLiteral("Lamp Name"),
                       QString(), QStringLiteral("You either cancelled or didn't enter a name"),
                       QStringLiteral("Output File"), &RunStart::fileNameRefusal});
    const QString lampName = state.LampName;
    const QString number =
        questions.ask({QStringLiteral("Please Enter The Instrumnet's Number i.e. 071 "),
                       QStringLiteral("Instrument's Number"), QStringLiteral("071"),
                       QStringLiteral("You either cancelled or didn't enter a file name."),
                       QStringLiteral("Instrument Number"), [&](const QString& text) {
                           // The typed text is checked alone first, so a fault in it is reported
                           // before the joined name is tried.
                           const QString why = RunStart::fileNameRefusal(text);
                           if (!why.isEmpty())
                               return why;
                           // Parts that pass singly can still join into a refused name, so the
                           // whole is checked too, with the same date that names the file below.
                           return RunStart::fileNameRefusal(runFileName(lampName, today, text));
                       }});
    state.OutputFileName = runFileName(state.LampName, today, number);
}
