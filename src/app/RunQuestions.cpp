/*
 * Puts a run-start question until the answer is usable, a stop is requested or the operator gives
 * up.
 */
#include "app/RunQuestions.h"

#include "common/RunState.h"
#include "platform/Platform.h"

std::optional<QString> RunQuestions::ask(const Question& q) {
    while (true) {
        const QString answer = platform_.inputBox(q.prompt, q.title, q.defaultText);
        // Looked at before the answer is judged, so whatever a box returned after a stop request
        // is dropped.
        if (stopped())
            return std::nullopt;
        const Result<void> usable =
            answer.isEmpty() || !q.check ? Result<void>::done() : q.check(answer);
        if (!answer.isEmpty() && usable)
            return answer;
        const QString text = answer.isEmpty() ? q.emptyMessage : usable.why();
        const Platform::Button b =
            platform_.messageBox(text, Platform::Buttons::RetryCancel, q.emptyTitle);
        state_.LastAnswer = Platform::buttonName(b);
        if (stopped())
            return std::nullopt;
        // endProgram() is not expected to return; Retry alone leads round the loop again.
        if (b != Platform::Button::Retry)
            platform_.endProgram();
    }
}

QDate RunQuestions::today() const {
    return platform_.now().date();
}
