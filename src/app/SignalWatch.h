#pragma once

#include <QList>

#include <csignal>
#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a logout or shutdown, Ctrl+C, the terminal closed) as a
// request to end the program the safe way. The handler only writes the signal's number into
// a pipe; the program reads it where it already looks: the event loop, through a socket
// notifier, and the run's own check points, through take(). One watch at a time; the
// handlers it replaced come back when it goes.
class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The signals that came since the last call, in order. Never blocks.
    QList<int> take();
    // Runs inside the event loop when a signal has come.
    void onArrival(std::function<void()> handler) { onArrival_ = std::move(handler); }

    static constexpr int Watched[] = {SIGTERM, SIGINT, SIGHUP};

private:
    int read_ = -1;
    int write_ = -1;
    struct sigaction before_[3] = {};
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> onArrival_;
};
