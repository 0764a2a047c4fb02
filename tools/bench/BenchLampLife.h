#pragma once

#include "common/Result.h"

#include <QString>

// The hours the bench's lamp has burned, kept in the folder the bench serves so that several
// runs against one bench age one lamp: FOLDER/BenchLamp.txt, one line "burned_hours=H".
// Kept only for a lamp that ages (the bench's or the soak tool's --lamp-ageing).
namespace BenchLampLife {

inline constexpr auto FileName = "BenchLamp.txt";

// The hours kept in `folder`, 0 when there is no file; fails with the reason when there is
// one that says no number of hours.
Result<double> read(const QString& folder);
// Replaces the file whole, so that a bench stopped while writing leaves the old hours.
Result<void> write(const QString& folder, double hours);

} // namespace BenchLampLife
