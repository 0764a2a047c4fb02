/*
 * Works back from a run's CalShuntVoltage to the current that was set, trying the resistance of
 * each system in the shunt register. ofProgramFolder collects the resistances, and milliampsAt
 * searches them anew on each call. Each resistance must pass validResistance, because milliampsAt
 * dereferences that result unchecked.
 */
#include "report/RunCurrent.h"

#include "common/NumberFormat.h"
#include "common/Rounding.h"
#include "settings/ShuntRegister.h"

#include <QList>

#include <cmath>

RunCurrent::RunCurrent(QStringList resistances, std::optional<float> registerCurrent)
    : resistances_(std::move(resistances)), registerCurrent_(registerCurrent) {}

RunCurrent RunCurrent::ofProgramFolder(const QString& programFolder) {
    const ShuntRegister::Contents contents = ShuntRegister::read(programFolder);
    if (contents.state != ShuntRegister::Contents::State::Read)
        return {};
    QStringList resistances;
    for (const ShuntRegister::System& system : ShuntRegister::systemsOf(contents).systems)
        if (ShuntRegister::validResistance(system.resistance.toText()))
            resistances.append(system.resistance.toText());
    return RunCurrent(resistances, contents.headerCurrent());
}

std::optional<int> RunCurrent::milliampsAt(double calShuntVoltage) const {
    const float wanted = NumberText::toSingle(calShuntVoltage);
    QList<int> found;
    for (const QString& resistance : resistances_) {
        const double ohms = static_cast<double>(*ShuntRegister::validResistance(resistance));
        // The division only proposes a current: 0.8 V over 0.1 ohm gives 8000 mA. It counts when
        // ComputeCalShuntVoltage gives the same single back. Systems agreeing on a current add it
        // once, so they leave no ambiguity.
        const long long mA = std::llround(calShuntVoltage / ohms * 1000.0);
        if (mA <= 0 || mA > std::lround(ShuntRegister::MaxCurrent * 1000.0))
            continue;
        const float amps = static_cast<float>(static_cast<double>(mA) / 1000.0);
        if (NumberText::toSingle(ShuntRegister::ComputeCalShuntVoltage(resistance, amps)) ==
                wanted &&
            !found.contains(static_cast<int>(mA)))
            found.append(static_cast<int>(mA));
    }
    if (found.size() == 1)
        return found.first();
    // Reached with no match as well as with several: the register's current may pick among the
    // matches, never add one.
    if (registerCurrent_) {
        const int mA = static_cast<int>(std::lround(*registerCurrent_ * 1000.0));
        if (found.contains(mA))
            return mA;
    }
    return std::nullopt;
}

QString RunCurrent::text(int milliamps) {
    return NumberText::fixed(milliamps / 1000.0, 3) + QStringLiteral(" A");
}
