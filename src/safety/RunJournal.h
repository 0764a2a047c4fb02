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
    QString runFile; // the run file's name in the Data folder
    int port = 0;    // the port number, as the program's line maps it
    // The device the run opened (the ports/comN link or the /dev node): whoever opens the
    // port again for this run opens this one, never another device of the same number.
    // Empty in a journal of an earlier version, which has only the port number.
    QString device;
    // The instruments the run began with: the DVM's whole reply to "*IDN?" (maker, model,
    // serial number, firmware) and the USB adapter's identity (AdapterIdentity::text()), each
    // empty where unknown. Whoever opens the port again for this run sends nothing to a
    // supply whose DVM answers otherwise.
    QString dvmIdentity;
    QString adapterIdentity;
    QByteArray commandSet;   // SupplyCommandSet::name() of the release
    float targetCurrent = 0; // 0 until the monitor has read it
    // Never below the current the supply has, and at most one step above it: a step up is
    // written here before it goes out, a step down only once it has gone out.
    float lastCurrent = 0;
    // What channel 2 reads at the target current; 0 when unknown (an earlier version's
    // journal). Only a fallback for judging the supply off: the run's own readings below are
    // what a ramp-down is judged by.
    float calShuntVoltage = 0;
    // Channel 2 with the supply at 0, taken before the ramp, and at the run's last pass (kept
    // up to date while it moves): "off" is a reading back at the first, judged against the
    // step between them.
    std::optional<float> baselineShunt;
    std::optional<float> lastShunt;
    // How long the run has been recording, from its first record, on a clock that does not
    // jump; -1 where unknown (the wall clock's span of the run file then stands in).
    qint64 elapsedMs = -1;
    // The run's lamp test log record has been written, with this date and duration: nobody
    // writes another one for the run. While `recordPending`, it was about to be written when
    // the journal was: whoever finds it so looks in the lamp test log whether it got there.
    bool recordWritten = false;
    bool recordPending = false;
    QDate recordDate;
    QString recordDuration;
    // A ramp-down reached the supply, but the reading after it did not confirm it off: what
    // it showed. The supply must be switched off by hand.
    QString offUnconfirmed;
    // A ramp-down that did not reach the supply: why. It may still drive the lamp.
    QString leftOn;
    // The run has ended with the lamp off (or switched off by hand): the journal stands only
    // because its lamp test log record is still owed, which the next start writes.
    bool ended = false;
    // The program that ran it ("Tessaline"), as its figures for Prometheus name it; empty in
    // an earlier version's journal.
    QString program;
    // The event log has the run's end line ("run ended by ..."): nobody writes another.
    bool endLogged = false;
    // Counts the journal's versions within the run: of two journals of one run (the one on
    // disk and the one its guard heard last), the higher is the newer.
    int sequence = 0;

    // The lamp test log record is all the run still needs.
    bool recordOwed() const { return ended && !recordWritten; }

    // Whether `other` is a journal of the same run.
    bool sameRun(const RunJournal& other) const {
        return start == other.start && port == other.port && lampName == other.lampName;
    }

    bool operator==(const RunJournal&) const = default;

    // Record-style lines, "key",value.
    QByteArray encode() const;
    // Fails, with the reason, for text that is no journal.
    static Result<RunJournal> decode(const QByteArray& bytes);

    static QString path(const QString& programFolder);

    // The journal as it stands in a program folder: a failure is missing() when there is
    // none, and otherwise says why the file there is no journal.
    static Result<RunJournal> read(const QString& programFolder);
    Result<void> write(const QString& programFolder) const;
    // Writes it and reads it back: fails unless the file holds exactly what was written and
    // reads back as this journal (a run must never rest on a journal nobody can read).
    Result<void> writeAndCheck(const QString& programFolder) const;
    static Result<void> remove(const QString& programFolder);
};
