#pragma once

#include "record/RunSheet.h"
#include "support/ProgramFolder.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A run file written record by record as the monitor writes it, with the sheet told of each
// record as the program tells it.
class SheetFixture {
public:
    static inline const QString Name = QStringLiteral("L1230052026071.csv");

    SheetFixture();

    // What the program hands the sheet at a run's first record, every part filled.
    RunSheetStart start() const;
    // Appends `count` records a pass apart; the first of a run begins `sheet` when given,
    // every later one is told to it.
    void records(int count, RunSheet* sheet = nullptr);
    // The next record begins another run, as a run start into the same file does.
    void nextRun() { runBegun_ = false; }
    QDateTime now() const { return now_; }

    QString dataFolder() const { return folder_.dataFolder(); }
    QString runPath() const { return folder_.file(QStringLiteral("Data/") + Name); }
    QString sheetPath() const { return runPath() + QStringLiteral(".sheet"); }
    QByteArray file() const { return folder_.read(QStringLiteral("Data/") + Name); }
    // The first `lines` lines of the run file.
    QByteArray firstLines(int lines) const;
    void writeFile(const QByteArray& content) const;
    Sheet onDisk() const;
    ProgramFolder& folder() { return folder_; }

private:
    ProgramFolder folder_;
    QDateTime now_;
    bool runBegun_ = false;
};
