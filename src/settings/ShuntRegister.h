#pragma once

#include "common/FileUtil.h"
#include "common/RecordStyle.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Resistor.txt in the program folder: a header record (label, target current) and one
// record per measuring system (name, calibrated resistance as typed). Found whatever the
// letter case of its name, and always replaced whole through Resistor2.txt in one step.
namespace ShuntRegister {

inline constexpr auto FileName = "Resistor.txt";
inline constexpr auto TempFileName = "Resistor2.txt";
// The highest target current the lamp takes, in amperes.
inline constexpr float MaxCurrent = 8.3f;
// The label of the header record of a register that the program makes new.
inline constexpr auto NewHeaderLabel = "Current";

QString path(const QString& programFolder);

// Whether a current may be the target: above 0 and at most MaxCurrent, at single precision.
bool isValidCurrent(float current);

// One non-blank line of the register, with its line number (from 1) for messages.
struct Line {
    int number = 0;
    Record record;
};

// The register as it stands on disk.
struct Contents {
    enum class State { Read, Missing, Unreadable };
    State state = State::Missing;
    QString file;        // the path found (letter case as on disk)
    QString error;       // why an unreadable register could not be read
    QByteArray bytes;    // the file's bytes, so that a failed change can put them back
    QList<Line> records; // the header record first, blank lines left out

    bool hasHeader() const { return !records.isEmpty(); }
    // The header record's current when it is a number; nothing otherwise.
    std::optional<float> headerCurrent() const;
};
Contents read(const QString& programFolder);

// A system as the dialog lists it: the name's text and the resistance field as read.
struct System {
    QString name;
    Field resistance;
};
struct Systems {
    QList<System> systems;
    // One text per record that lacks its resistance: "Resistor.txt, line 3: ...".
    QStringList problems;
};
Systems systemsOf(const Contents& contents);

// The monitor's read: the header record's current. Fails, with the reason, when the register
// is missing, empty or its current is not a number.
Result<float> readTargetCurrent(const QString& programFolder);

// A resistance text as a single, when it is a number above 0 that a single holds.
std::optional<float> validResistance(const QString& text);

// r (as a single) times c, in double precision, rounded to six decimals.
double ComputeCalShuntVoltage(const QString& resistance, float current);
// The system of the register whose calibrated voltage at `current` is `calShuntVoltage`, as a
// run checks it at its start; nothing when no system gives it.
std::optional<System> systemGiving(const Systems& systems, float current, float calShuntVoltage);

// The header record's current becomes `current`; its label and every system record are
// written back as they were read. Fails, leaving the register as it was, when the register
// is missing, unreadable or has no header record, or cannot be written.
Result<void> RewriteRegisterHeader(const QString& programFolder, float current);

// Puts back a register as `before` held it (removes it when it did not exist).
Result<void> restore(const Contents& before);

// Whether the register can serve as it stands: it fails, with why, when it cannot be read, or
// (when `needHeader`) when it does not exist or holds no header record.
Result<void> usable(const Contents& contents, bool needHeader);

// A system to add: its name and its resistance, both as typed.
struct NewSystem {
    QString name;
    QString resistance;
};

// The one step that makes a choice of the system dialog the stand's setup: the header
// record's current becomes `current` (and `added`, when given, goes at the end; a register
// that is missing or empty is made anew for it, header first), then the settings file stores
// the voltage of `resistance` at `current`. When the settings file cannot be written the
// register is put back, so that the current and the voltage on disk always belong together.
// Gives the voltage now stored. A failure that could not be undone (the register holds the
// change, the settings file does not) is of the kind Failure::Kind::LeftChanged.
Result<double> commit(const QString& programFolder, float current, const QString& resistance,
                      const std::optional<NewSystem>& added = std::nullopt);

} // namespace ShuntRegister
