// A station's event command for the tests: it appends what it was started with to
// `<its own path>.out` — its arguments, the event's environment, the descriptors open in it,
// the signals it does not handle the default way, its process group — in one write, then
// does what its first argument (the event's kind) asks:
//   hold    waits until `<its own path>.release` exists
//   sleep   starts a child that sleeps too, notes the child, and sleeps a minute
//   escape  starts a child that leaves for a session of its own (setsid) and sleeps a minute,
//           notes it, and sleeps a minute itself
//   leave   the same child, but ends at once itself
//   nul     writes 300 NUL bytes on standard error and ends with status 3
//   fail    says "mail: cannot send message" on standard error and ends with status 3
//   abort   ends by SIGABRT
// Anything else ends at once with status 0.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

std::string openDescriptors() {
    std::string out;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return "?";
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d))
            continue;
        out += (out.empty() ? "" : ",") + std::string(e->d_name);
    }
    ::closedir(d);
    return out;
}

std::string signalsNotDefault() {
    std::string out;
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (sigaction(sig, nullptr, &action) != 0)
            continue;
        if (action.sa_handler != SIG_DFL || sigismember(&blocked, sig) == 1)
            out += (out.empty() ? "" : ",") + std::to_string(sig);
    }
    return out;
}

long long monotonicMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

void append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    const std::string kind = argc > 1 ? argv[1] : "";
    std::string report = "started " + std::to_string(monotonicMicroseconds()) + "\n";
    report += "pid " + std::to_string(::getpid()) + "\n";
    for (int i = 1; i < argc; ++i)
        report += "arg " + std::string(argv[i]) + "\n";
    for (const char* name :
         {"TESSALINE_PROGRAM", "TESSALINE_LAMP", "TESSALINE_FOLDER", "TESSALINE_TIME"}) {
        const char* value = std::getenv(name);
        report += std::string("env ") + name + "=" + (value ? value : "(unset)") + "\n";
    }
    report += "fds " + openDescriptors() + "\n";
    report += "signals " + signalsNotDefault() + "\n";
    report += std::string("own-group ") + (::getpgrp() == ::getpid() ? "yes" : "no") + "\n";

    if (kind == "sleep" || kind == "escape" || kind == "leave") {
        const pid_t child = ::fork();
        if (child == 0) {
            if (kind != "sleep")
                ::setsid();
            ::sleep(60);
            _exit(0);
        }
        report += "child " + std::to_string(child) + "\n";
    }
    if (kind == "hold") {
        struct stat st {};
        while (::stat((self + ".release").c_str(), &st) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    report += "ended " + std::to_string(monotonicMicroseconds()) + "\n--\n";
    append(self + ".out", report);

    if (kind == "sleep" || kind == "escape")
        ::sleep(60);
    if (kind == "nul") {
        const std::string nuls(300, '\0');
        (void)!::write(STDERR_FILENO, nuls.data(), nuls.size());
        return 3;
    }
    if (kind == "fail") {
        std::fputs("sending...\nmail: cannot send message\n", stderr);
        return 3;
    }
    if (kind == "abort")
        std::abort();
    return 0;
}
