// A child for ChildProcess's tests: it writes to the file its first argument names what it
// was started with — its arguments, TESSALINE_TEST, each open descriptor and what it leads to,
// the signals it has blocked and those not at their default, and whether it leads its process
// group and its session — then ends with the status its second argument gives (0 without).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string descriptors() {
    std::string out;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return "?\n";
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d))
            continue;
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        out += std::string("fd ") + e->d_name + " " + (n > 0 ? target : "?") + "\n";
    }
    ::closedir(d);
    return out;
}

std::string signals(bool blocked) {
    std::string out;
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (sigaction(sig, nullptr, &action) != 0)
            continue;
        const bool listed = blocked ? sigismember(&mask, sig) == 1 : action.sa_handler != SIG_DFL;
        if (listed)
            out += (out.empty() ? "" : ",") + std::to_string(sig);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::string report;
    for (int i = 0; i < argc; ++i)
        report += "arg " + std::string(argv[i]) + "\n";
    const char* value = std::getenv("TESSALINE_TEST");
    report += std::string("env ") + (value ? value : "(unset)") + "\n";
    report += descriptors();
    report += "blocked " + signals(true) + "\n";
    report += "handled " + signals(false) + "\n";
    report += std::string("group ") + (::getpgrp() == ::getpid() ? "yes" : "no") + "\n";
    report += std::string("session ") + (::getsid(0) == ::getpid() ? "yes" : "no") + "\n";
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return 3;
    (void)!::write(fd, report.data(), report.size());
    ::close(fd);
    return argc > 2 ? std::atoi(argv[2]) : 0;
}
