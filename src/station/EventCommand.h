#pragma once

#include "common/EventKind.h"
#include "platform/ChildProcess.h"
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
// command that ran and starts the next. One runs at a time, in the order posted; at most
// MaxWaiting wait, and when more come the oldest waiting ordinary event is dropped and
// counted: an event that tells how a run ended or that its lamp may still burn is never
// dropped. drain() is for the guard, which has no loop: it waits until all have run, and is
// called only once the ramp-down is over.
//
// Each command runs under a watcher of its own, a copy of the program that holds nothing of
// it and adopts every process the command leaves behind (PR_SET_CHILD_SUBREAPER): at the time
// limit it stops the command and all of them, even those that left its process group or
// session. The program itself only ever waits for its own watchers, never for any other
// child, so that the run's guard is never touched.
//
// What goes wrong with a command (it failed, could not be started, was stopped, was refused,
// events were dropped) comes back as notices for the event log. A notice must never start a
// command itself: that way a failing command cannot feed on its own failures.
class EventCommand {
public:
    static constexpr int MaxWaiting = 20;
    static constexpr std::chrono::milliseconds TimeLimit{30000};
    // The most of an event's text the command gets, in bytes of UTF-8: a longer one is cut
    // and ends in "…" (the system takes no argument over 128 KiB).
    static constexpr qsizetype MaxTextBytes = 8192;
    // The most of the last line the command wrote that a notice shows.
    static constexpr qsizetype LineShown = 200;

    struct Notice {
        EventKind kind; // EventCommandFailed, EventCommandRefused or EventCommandsDropped
        QString text;
    };

    // `command` as StationSettings checked it; it is checked again before every start, by the
    // path it was named by. `uid` is the user it runs as.
    EventCommand(FileIdentity command, QString program, QString programFolder,
                 std::chrono::milliseconds timeLimit = TimeLimit, uid_t uid = ::geteuid());
    // A command still running is left to finish on its own, its watcher keeping its limit.
    ~EventCommand();

    EventCommand(const EventCommand&) = delete;
    EventCommand& operator=(const EventCommand&) = delete;

    // `kind` is the event's kind as the command gets it, its name (eventKindName).
    void post(const QString& kind, const QString& text, const QDateTime& at, const QString& lamp);
    std::vector<Notice> poll();
    std::vector<Notice> drain();

    // Nothing running and nothing waiting.
    bool idle() const { return !running_ && waiting_.empty(); }
    // Its file failed the check at its last start, and nothing runs until it passes.
    bool refused() const { return !refusedWhy_.isEmpty(); }
    qsizetype waiting() const { return qsizetype(waiting_.size()); }

    // Whether an event of the kind of that name is one that is never dropped.
    static bool kept(const QString& kind);
    // `text` as the command gets it: at most MaxTextBytes of UTF-8, cut at a character.
    static QByteArray argument(const QString& text);
    // The last line of what a command wrote, for a notice: control characters shown escaped
    // ("\0", "\x1b"), at most LineShown characters.
    static QString lastLine(const QByteArray& said);

private:
    struct Event {
        QString kind;
        QString text;
        QDateTime at;
        QString lamp;
    };
    struct Running {
        Event event;
        ChildProcess watcher;
        int output = -1; // the read end of the command's standard output and error
        int report = -1; // what the watcher says of the command when it ends
        QByteArray said; // the end of what it wrote there
        std::chrono::steady_clock::time_point started;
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
    QByteArray searchPath_;
    QString refusedWhy_; // while the command's file fails its check
    std::deque<Event> waiting_;
    std::optional<Running> running_;
    int dropped_ = 0;
    QString lastDroppedKind_;
};
