#pragma once

#include "common/Result.h"

#include <QString>

#include <optional>

// A run's device marked for the whole computer, not only for its program folder: a file in
// the system's lock folder (/run/lock), named after the device, that says which folder's run
// stands on it. Two program folders may name one port; while a run of one of them stands on
// the device (running, or left on by a ramp-down that reached nobody), the other starts none
// there, since its initialisation would drop whatever current the supply holds at once.
class DeviceMark {
public:
    static constexpr auto SystemFolder = "/run/lock";

    // `lockFolder` is the system's lock folder but in tests.
    explicit DeviceMark(QString lockFolder = QString::fromLatin1(SystemFolder));

    // The program folder of a run that stands on `device` from a folder other than
    // `ownFolder`: its mark is there, and that folder's journal still names the device.
    std::optional<QString> standingElsewhere(const QString& device, const QString& ownFolder) const;
    // Marks `device` as the one `ownFolder`'s run stands on.
    Result<void> set(const QString& device, const QString& ownFolder) const;
    // Takes this user's mark of `device` away, if it names `ownFolder`.
    void clear(const QString& device, const QString& ownFolder) const;

    // The file's name for `device` (the same for every path that leads to it).
    static QString nameFor(const QString& device, uint uid);

private:
    QString folder_;
};
