#include "app/RunQuestions.h"

#include "common/RunState.h"
#include "platform/Platform.h"

std::optional<QString> RunQuestions::ask(const Question& q) {
    while (true) {
        const QString answer = platform_.inputBox(q.prompt, q.title, q.defaultText);
        if (stopped())
            return std::nullopt;
        const QString why = answer.isEmpty() || !q.refusal ? QString() : q.refusal(answer);
        if (!answer.isEmpty() && why.isEmpty())
            return answer;
        const QString text = answer.isEmpty() ? q.emptyMessage : why;
        const Platform::Button b =
            platform_.messageBox(text, Platform::Buttons::RetryCancel, q.emptyTitle);
        state_.LastAnswer = Platform::buttonName(b);
        if (stopped())
            return std::nullopt;
        if (b != Platform::Button::Retry)
            platform_.endProgram();
    }
}

QDate RunQuestions::today() const {
    return platform_.now().date();
}
