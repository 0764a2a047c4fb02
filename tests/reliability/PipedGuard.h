#pragma once

#include "safety/GuardMain.h"
#include "safety/GuardProtocol.h"
#include "safety/RunGuard.h"
#include "safety/RunJournal.h"

#include <QByteArray>

#include <functional>
#include <optional>

#include <sys/mman.h>
#include <unistd.h>

// The run's guard as the program meets it, in one process: every journal and the run's end go
// down as the lines of the guard's own protocol, and once the program has gone the guard's
// own reader (Guard::listen) reads them back from a file that stands for the pipe. What takes
// over is what the real guard would have heard — nothing, where its reader refuses the
// journals it was sent.
class PipedGuard : public RunGuard {
public:
    // Runs inside every watch(), before the journal goes down (a test's kill lands here).
    std::function<void(const RunJournal&)> onWatch;
    // Runs at every sign of life of the program.
    std::function<void()> onBeat;
    int starts = 0; // guards started: one a run, and one after each release

    void watch(const RunJournal& journal) override {
        if (onWatch)
            onWatch(journal);
        if (!running_) {
            running_ = true;
            said_.clear();
            ++starts;
        }
        said_ += GuardProtocol::journalLine(journal);
    }
    // The guard reads "end" and leaves without touching anything.
    void release() override {
        running_ = false;
        said_.clear();
    }
    void beat() override {
        if (onBeat)
            onBeat();
    }
    // A guard has been started and not let go.
    bool running() const { return running_; }

    // The program has gone without letting its guard go: what the guard heard, as its own
    // reader makes it out. Nothing when no guard was watching.
    std::optional<Guard::Heard> programGone() {
        if (!running_)
            return std::nullopt;
        running_ = false;
        const int fd = ::memfd_create("guard-pipe", MFD_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        for (qsizetype done = 0; done < said_.size();) {
            const ssize_t n =
                ::write(fd, said_.constData() + done, static_cast<size_t>(said_.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        said_.clear();
        ::lseek(fd, 0, SEEK_SET);
        const Guard::Heard heard = Guard::listen(fd);
        ::close(fd);
        return heard;
    }

private:
    bool running_ = false;
    QByteArray said_; // since the guard was started
};
