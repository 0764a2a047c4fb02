#pragma once

#include "bench/BenchModel.h"

#include "common/Result.h"

#include <QString>

#include <cstdint>
#include <cstdio>

// Serves the bench model in real time on a pseudo-terminal, the way an adapter with the
// instruments behind it would appear: the program opens the linked device like any serial
// port, and may close and reopen it as often as it likes. When the model's device vanishes
// the pseudo-terminal goes with its link, and a new one comes back under the same link.
class PtyServer {
public:
    // `linkPath` is where the program looks for its port (DIR/ports/comN). Commands go to
    // stdout for people and, when `log` is given, to it for scripts.
    PtyServer(BenchModel& model, QString linkPath, std::FILE* log);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Opens the pseudo-terminal and links it. False with a readable `error`.
    Result<void> start();
    // The device now linked; a new one each time the device comes back.
    QString device() const { return device_; }
    // Serves until `stopFd` becomes readable (the signal handler writes to it).
    void serve(int stopFd);
    // Removes the link, if it is still ours.
    void removeLink();

private:
    qint64 elapsedMs() const;
    Result<void> openDevice();
    Result<void> linkDevice();
    void followDevice();
    void probeSlave();
    void readCommands();
    void sendReplies();
    void printCommands();
    void pullCable();
    void vanish();
    void comeBack();
    void closeDevice();
    void note(const char* what, const QByteArray& text = {});

    BenchModel& model_;
    QString linkPath_;
    std::FILE* log_;
    QString device_;
    int master_ = -1;
    bool slaveOpen_ = false;
    bool dead_ = false;
    bool gone_ = false;
    int vanishingsSeen_ = 0;
    qint64 startNs_ = 0;
    qint64 lastByteMs_ = 0;
    std::uint64_t printed_ = 0;
};
