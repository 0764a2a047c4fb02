#include "app/SignalWatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t writeEnd = -1;

// Nothing else may run in here: one byte into the pipe, errno left as it was.
extern "C" void onSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (writeEnd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

SignalWatch::SignalWatch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    read_ = fds[0];
    write_ = fds[1];
    writeEnd = write_;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A sleep or a write under way goes on where it was: a command is never cut halfway.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(Watched[i], &action, &before_[i]);
    notifier_ = new QSocketNotifier(read_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] {
        if (onArrival_)
            onArrival_();
    });
}

SignalWatch::~SignalWatch() {
    if (read_ < 0)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(Watched[i], &before_[i], nullptr);
    writeEnd = -1;
    delete notifier_;
    ::close(read_);
    ::close(write_);
}

QList<int> SignalWatch::take() {
    QList<int> out;
    if (read_ < 0)
        return out;
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(read_, bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            out.append(bytes[i]);
    }
    return out;
}
