#pragma once

#include "common/FileUtil.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// What a program running a lamp keeps beside itself from the first command of the supply's
// initialisation until the ramp-down has ended, so that a run that did not end (a power
// cut, the program and its guard both killed) is found at the next start. Replaced whole in
// one step whenever a value changes; the same text goes to the run's guard.
struct RunJournal {
    static constexpr auto FileName = "Run.journal";

    QDateTime start;       // when the run began to drive the supply
    QDateTime firstRecord; // the run file's first record; invalid before it
    QString lampName;
    QString runFile;         // the run file's name in the Data folder
    int port = 0;            // the port number, as the program's line maps it
    QByteArray commandSet;   // SupplyCommandSet::name() of the release
    float targetCurrent = 0; // 0 until the monitor has read it
    float lastCurrent = 0;   // the last current sent to the supply

    bool operator==(const RunJournal&) const = default;

    // Record-style lines, "key",value.
    QByteArray encode() const;
    // Nothing, with the reason, for text that is no journal.
    static std::optional<RunJournal> decode(const QByteArray& bytes, QString* why = nullptr);

    static QString path(const QString& programFolder);

    // The journal as it stands in a program folder.
    struct OnDisk;
    static OnDisk read(const QString& programFolder);
    FileUtil::Result write(const QString& programFolder) const;
    static FileUtil::Result remove(const QString& programFolder);
};

struct RunJournal::OnDisk {
    enum class State { Missing, Read, Unreadable };
    State state = State::Missing;
    RunJournal journal; // when read
    QString why;        // when unreadable
};
