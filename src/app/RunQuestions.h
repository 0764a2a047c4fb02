#pragma once

#include "common/Result.h"

#include <QDate>
#include <QString>

#include <functional>
#include <optional>

class Platform;
struct RunState;

// The run-start questions: an input box asked again until it gets an acceptable answer,
// with a retry box between; Cancel there ends the program at once.
class RunQuestions {
public:
    struct Question {
        QString prompt;
        QString title;
        QString defaultText;
        QString emptyMessage; // the retry box after an empty answer
        QString emptyTitle;
        // Whether a non-empty answer can be used; fails with why not.
        std::function<Result<void>(const QString&)> check;
    };

    // `stop` tells, after each box, whether the program has been asked to end; the questions
    // then stop.
    RunQuestions(Platform& platform, RunState& state, std::function<bool()> stop = {})
        : platform_(platform), state_(state), stop_(std::move(stop)) {}

    // The answer, or nothing when the program was asked to end meanwhile.
    std::optional<QString> ask(const Question& question);
    // Today's date as the clock says it now: a name built from it is built after the answers,
    // since a prompt may stand open across midnight.
    QDate today() const;

private:
    bool stopped() const { return stop_ && stop_(); }

    Platform& platform_;
    RunState& state_;
    std::function<bool()> stop_;
};
