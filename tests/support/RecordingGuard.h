#pragma once

#include "safety/RunGuard.h"
#include "safety/RunJournal.h"

#include <QList>
#include <QString>

#include <functional>

// A guard that only keeps what the window told it, for tests to read. A test may make it
// go (`gone`), as a guard killed in the middle of a run goes, and may make starting a new
// one fail (`cannotStart`).
class RecordingGuard : public RunGuard {
public:
    QList<RunJournal> watched; // every journal, in order
    int releases = 0;
    int starts = 0;      // guards started: the first watch, and each after one had gone
    QString gone;        // why the running guard has gone; empty while it runs
    QString cannotStart; // why no guard can be started now; empty when one can
    // Runs inside every watch(), before the journal is kept (a test's kill lands here).
    std::function<void(const RunJournal&)> onWatch;

    void watch(const RunJournal& journal) override {
        if (onWatch)
            onWatch(journal);
        if (!running_ || !gone.isEmpty()) {
            if (!cannotStart.isEmpty()) {
                running_ = false;
                gone.clear();
                return;
            }
            running_ = true;
            gone.clear();
            ++starts;
        }
        watched.append(journal);
    }
    void release() override {
        ++releases;
        running_ = false;
    }
    Result<void> watching() const override {
        const QString why = running_ && gone.isEmpty() ? QString()
                            : !gone.isEmpty()          ? gone
                                                       : cannotStart;
        if (why.isEmpty())
            return {};
        return Failure(why);
    }
    Result<void> check() override { return watching(); }

private:
    bool running_ = false;
};
