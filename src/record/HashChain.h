#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QList>

// A SHA-256 over a file's bytes, fed in the order they stand in the file, which also gives
// the hash of the file up to every `Every`-th line on the way. A line ends with its LF (the
// run files' CR LF included); text after the last LF is counted in the bytes, not the lines.
class HashChain {
public:
    static constexpr qint64 Every = 100;

    // Where the file stood at one moment: its first `line` lines, `bytes` bytes, and their
    // SHA-256 in lower-case hex.
    struct Point {
        qint64 line = 0;
        qint64 bytes = 0;
        QByteArray sha256;
        bool operator==(const Point&) const = default;
    };

    // Back to a file of no bytes.
    void reset();
    // Feeds the bytes that follow those fed so far.
    void add(QByteArrayView bytes);
    // The point the bytes fed so far reach.
    Point now() const;
    // The points at every `Every`-th line since the last call.
    QList<Point> takeMilestones();

    qint64 lines() const { return lines_; }
    qint64 bytes() const { return bytes_; }

    // The point that the whole of `content` reaches, hashed afresh.
    static Point of(QByteArrayView content);

private:
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    qint64 lines_ = 0;
    qint64 bytes_ = 0;
    QList<Point> milestones_;
};
