#pragma once

#include "instruments/SerialLine.h"
#include "support/QtPrinters.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <functional>

class VirtualPlatform;

// A serial line for tests that need exact replies: it keeps every write with the virtual
// time it was made at, and answers commands from a script.
class ScriptedLine : public SerialLine {
public:
    struct Written {
        qint64 ms;
        QByteArray bytes;
    };

    explicit ScriptedLine(VirtualPlatform* clock = nullptr) : clock_(clock) {}

    // The reply text that becomes waiting after a command whose text (without its ending)
    // is `command`; replies to the same command are given in order, then nothing.
    void reply(const QByteArray& command, const QByteArray& text);
    // Text already waiting, as if it had arrived between two reads.
    void arrive(const QByteArray& text) { pending_ += text; }
    // Answers commands that have no scripted reply left.
    std::function<QByteArray(const QByteArray& command)> responder;

    QString openError;        // open fails with this text when set
    bool dead = false;        // writes and reads fail, as after a pulled cable
    int failWritesAfter = -1; // writes beyond this many fail (-1: never)
    // A write it holds true for fails, as one the adapter dropped.
    std::function<bool(const QByteArray& bytes)> refuseWrite;

    const QList<Written>& written() const { return written_; }
    // Writes the line refused (a closed port, a dead line, past failWritesAfter), in order.
    const QList<Written>& refused() const { return refused_; }
    // Every write as text, line ends shown as <CR> and <LF>.
    QStringList writtenTexts() const;
    // One write as writtenTexts() shows it.
    static QString shown(const QByteArray& bytes);
    int opens() const { return opens_; }

    Result<void> open() override;
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool write(const QByteArray& bytes) override;
    bool read(QByteArray* text) override;

private:
    VirtualPlatform* clock_;
    bool open_ = false;
    int opens_ = 0;
    QByteArray pending_;
    QList<Written> written_;
    QList<Written> refused_;
    std::deque<std::pair<QByteArray, QByteArray>> replies_;
};
