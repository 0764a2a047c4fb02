#pragma once

#include "station/TrustedPath.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include <sys/types.h>

// The station's command, started for every event-log line with the event's kind and text as
// its two arguments and TESSALINE_PROGRAM, TESSALINE_LAMP, TESSALINE_FOLDER and TESSALINE_TIME
// in its environment. No shell reads anything: the text an operator typed is only ever an
// argument.
//
// The program is one thread that sleeps between its readings, so nothing here waits: post()
// only queues, and poll(), called wherever the program processes its events, reaps the
// command that ran, stops one that outlived its time and starts the next. One runs at a time,
// in the order posted; at most MaxWaiting wait, and what comes beyond is dropped and counted.
// drain() is for the guard, which has no loop: it waits until all have run, and is called
// only once the ramp-down is over.
//
// What goes wrong with a command (it failed, could not be started, was stopped, events were
// dropped) comes back as notices for the event log. A notice must never start a command
// itself: that way a failing command cannot feed on its own failures.
class EventCommand {
public:
    static constexpr int MaxWaiting = 20;
    static constexpr std::chrono::milliseconds TimeLimit{30000};

    struct Notice {
        QString kind; // "event-command-failed", "event-command-refused", "event-commands-dropped"
        QString text;
    };

    // `command` as StationSettings checked it; it is checked again before every start, and a
    // command that no longer passes is never started again. `uid` is the user it runs as.
    EventCommand(FileIdentity command, QString program, QString programFolder,
                 std::chrono::milliseconds timeLimit = TimeLimit, uid_t uid = ::geteuid());
    // A command still running is left to finish on its own.
    ~EventCommand();

    EventCommand(const EventCommand&) = delete;
    EventCommand& operator=(const EventCommand&) = delete;

    void post(const QString& kind, const QString& text, const QDateTime& at, const QString& lamp);
    std::vector<Notice> poll();
    std::vector<Notice> drain();

    // Nothing running and nothing waiting.
    bool idle() const { return !running_ && waiting_.empty(); }
    qsizetype waiting() const { return qsizetype(waiting_.size()); }

private:
    struct Event {
        QString kind;
        QString text;
        QDateTime at;
        QString lamp;
    };
    struct Running {
        Event event;
        pid_t pid = 0;
        int output = -1; // the read end of the command's standard output and error
        QByteArray said; // the end of what it wrote there
        std::chrono::steady_clock::time_point started;
        std::optional<std::chrono::steady_clock::time_point> stopped;
    };

    void start(std::vector<Notice>& notices);
    void reap(std::vector<Notice>& notices);
    void readOutput();
    void reportDropped(std::vector<Notice>& notices);
    QString shown(const Event& event) const;

    FileIdentity command_;
    QString program_;
    QString programFolder_;
    std::chrono::milliseconds timeLimit_;
    uid_t uid_;
    bool refused_ = false;
    std::deque<Event> waiting_;
    std::optional<Running> running_;
    int dropped_ = 0;
    QString lastDroppedKind_;
};
