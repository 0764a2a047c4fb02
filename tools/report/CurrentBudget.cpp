/*
 * Works out the current through a shunt from voltage readings, with its uncertainty as a table of
 * inputs. CurrentBudget::make averages the readings, settles which resistance holds and packs both
 * with the sensitivity coefficients into a Model, from which three helpers append their rows. A
 * single row without a contribution leaves the combined uncertainty and what follows from it
 * unset, while the current and the rows stay. The shunt's dates must be judged before the Model is
 * built, because the resistance depends on the verdict; the DVM's are judged along with its own
 * rows.
 */
#include "report/CurrentBudget.h"

#include "common/NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

const double Sqrt3 = std::sqrt(3.0);
const double Sqrt12 = std::sqrt(12.0);

// The digits are significant ones, not decimals: 12.3456 becomes 12.3 with three. Resistances are
// shown with nine, so that differences of a few ppm stay visible.
QString g(double v, int digits = 3) {
    return QString::number(v, 'g', digits);
}

QString ppm(double relative) {
    return QStringLiteral("%1 ppm").arg(g(relative * 1e6));
}

// A negative number brings its own minus, so just the plus is added; zero gets no sign.
QString signedPpm(double relative) {
    return (relative > 0 ? QStringLiteral("+") : QString()) + ppm(relative);
}

// Leaves contribution unset, which makes the row's given() false and stops make before the total.
// The row is still listed, with its reason in the note.
BudgetInput notGiven(const QString& name, BudgetInput::Distribution d, const QString& unit,
                     const QString& why) {
    BudgetInput in;
    in.name = name;
    in.distribution = d;
    in.unit = unit;
    in.value = QStringLiteral("not given");
    in.note = QStringLiteral("not given: %1").arg(why);
    return in;
}

BudgetInput given(const QString& name, BudgetInput::Distribution d, const QString& value,
                  const QString& unit, double u, double sensitivity, const QString& note = {}) {
    BudgetInput in;
    in.name = name;
    in.distribution = d;
    in.value = value;
    in.unit = unit;
    in.standardUncertainty = u;
    in.sensitivity = sensitivity;
    in.contribution = std::abs(sensitivity) * u;
    in.note = note;
    return in;
}

// What a certificate's dates say of a run on `day`; false when it cannot have been in force.
bool judgeDates(const CertificateSource& c, const QString& what, const QDate& day,
                QStringList& warnings) {
    const QString named = c.certificate.isEmpty()
                              ? what
                              : QStringLiteral("%1 (certificate %2)").arg(what, c.certificate);
    // A calibration on the run's own day passes, a later one is refused. Without a valid day this
    // test is skipped. A passed interval, below, adds a warning but the certificate stays in use.
    if (day.isValid() && c.calibrated > day) {
        warnings << QStringLiteral("%1 was calibrated on %2, after the run: it is not used")
                        .arg(named, c.calibrated.toString(Qt::ISODate));
        return false;
    }
    if (c.pastInterval(day))
        warnings << QStringLiteral("%1 is past its interval: due on %2, the run was on %3")
                        .arg(named, c.due().toString(Qt::ISODate), day.toString(Qt::ISODate));
    return true;
}

// What every input's row is made from: the readings' mean, R_S, the sensitivity coefficients
// and the corrections applied to R_S.
struct Model {
    // A reference, not a copy: a Model must not outlive the Facts that make was given.
    const CurrentBudget::Facts& facts;
    const ShuntCertificate* shunt = nullptr; // the certificate in force on the run's day
    int readings = 0;
    double u = 0;     // U_S, V
    double r = 0;     // R_S, Ω; 0 when unknown
    // The partial derivatives of I = U_S / R_S: -U_S/R_S² here and 1/R_S in the next field. Both
    // are 0 while R_S is unknown.
    double cR = 0;    // A/Ω
    double cU = 0;    // A/V
    double drift = 0; // relative corrections of R_S
    double temperature = 0;
    int days = 0; // since the shunt's calibration
    std::optional<double> current;
};

const QString Ohm = QStringLiteral("\u03a9");
const QString Volt = QStringLiteral("V");

void addShuntInputs(const Model& m, QList<BudgetInput>& inputs) {
    using D = BudgetInput::Distribution;
    // The reason shared by the four shunt rows when there is no certificate to use. A shunt in the
    // facts but none in the Model means that judgeDates refused it.
    const QString noShunt =
        m.facts.shuntName.isEmpty()
            ? QStringLiteral("no sheet names the shunt")
            : (m.facts.shunt
                   ? QStringLiteral("its certificate is not used")
                   : QStringLiteral("no [shunt %1] in Certificates.ini").arg(m.facts.shuntName));
    const QString certName = m.shunt && !m.shunt->certificate.isEmpty()
                                 ? QStringLiteral("shunt, certificate %1").arg(m.shunt->certificate)
                                 : QStringLiteral("shunt, certificate");
    // The certificate states an expanded uncertainty, so it is divided by its own k to get the
    // standard one: 200 µΩ at k = 2 enters as 100 µΩ.
    if (!m.shunt)
        inputs << notGiven(certName, D::Normal, Ohm, noShunt);
    else if (!m.shunt->expandedUncertaintyOhm || !m.shunt->coverageK)
        inputs << notGiven(certName, D::Normal, Ohm,
                           QStringLiteral("the section gives no expanded_uncertainty_ohm and "
                                          "coverage_k"));
    else
        inputs << given(certName, D::Normal,
                        QStringLiteral("%1 \u03a9 \u00b1 %2 \u00b5\u03a9 (k = %3)")
                            .arg(g(m.shunt->resistanceOhm, 9),
                                 g(*m.shunt->expandedUncertaintyOhm * 1e6), g(*m.shunt->coverageK)),
                        Ohm, *m.shunt->expandedUncertaintyOhm / *m.shunt->coverageK, m.cR);

    const QString driftName = QStringLiteral("shunt, drift since calibration");
    // The half-width equals the correction itself. At 5 ppm/year over 1461 days that is 20 ppm, or
    // ±200 µΩ on 10 Ω, and dividing by √3 gives about 115 µΩ.
    if (!m.shunt)
        inputs << notGiven(driftName, D::Rectangular, Ohm, noShunt);
    else if (!m.shunt->driftPpmPerYear)
        inputs << notGiven(driftName, D::Rectangular, Ohm,
                           QStringLiteral("the section gives no drift_ppm_per_year"));
    else
        inputs << given(driftName, D::Rectangular,
                        QStringLiteral("%1 corrected, \u00b1 as much (%2 ppm/year over %3 days)")
                            .arg(signedPpm(m.drift), g(*m.shunt->driftPpmPerYear))
                            .arg(m.days),
                        Ohm, std::abs(m.drift) * m.shunt->resistanceOhm / Sqrt3, m.cR);

    const QString tempName = QStringLiteral("shunt, temperature coefficient");
    if (!m.shunt)
        inputs << notGiven(tempName, D::Rectangular, Ohm, noShunt);
    else if (!m.shunt->tempcoPpmPerK)
        inputs << notGiven(tempName, D::Rectangular, Ohm,
                           QStringLiteral("the section gives no tempco_ppm_per_k"));
    else if (!m.facts.environment || !m.facts.environment->temperatureLimitsC)
        inputs << notGiven(tempName, D::Rectangular, Ohm,
                           QStringLiteral("[environment] gives no temperature_limits_c"));
    else {
        // Covers the swing of the lab's temperature about its stated value; the offset from the
        // reference is corrected in make. A coefficient of -3 ppm/K over ±2 °C gives ±6 ppm, the
        // sign being dropped because a half-width cannot be negative.
        const double half =
            std::abs(*m.shunt->tempcoPpmPerK) * 1e-6 * *m.facts.environment->temperatureLimitsC;
        // A correction of 0 can also mean that the lab was at the reference temperature, so the
        // note is added just when one of the two temperatures is missing.
        inputs << given(tempName, D::Rectangular,
                        QStringLiteral("\u00b1%1 (%2 ppm/K over \u00b1%3 \u00b0C)")
                            .arg(ppm(half), g(*m.shunt->tempcoPpmPerK),
                                 g(*m.facts.environment->temperatureLimitsC)),
                        Ohm, half * m.r / Sqrt3, m.cR,
                        m.temperature == 0 && !(m.shunt->referenceTemperatureC &&
                                                m.facts.environment->temperatureC)
                            ? QStringLiteral("no correction: the lab's or the reference "
                                             "temperature is not given")
                            : QString());
    }

    const QString heatName = QStringLiteral("shunt, self-heating");
    if (!m.shunt)
        inputs << notGiven(heatName, D::Rectangular, Ohm, noShunt);
    else if (!m.shunt->powerCoefficientPpmPerW)
        inputs << notGiven(heatName, D::Rectangular, Ohm,
                           QStringLiteral("the section gives no power_coefficient_ppm_per_w"));
    else {
        // The current can be dereferenced here: with a shunt in the Model, make has already set
        // the resistance and the current. 0.1 A through 10 Ω is 0.1 W, so 5 ppm/W gives ±0.5 ppm.
        // Heating widens the uncertainty but does not correct R_S.
        const double watts = *m.current * *m.current * m.r;
        const double half = std::abs(*m.shunt->powerCoefficientPpmPerW) * 1e-6 * watts;
        inputs << given(heatName, D::Rectangular,
                        QStringLiteral("\u00b1%1 (%2 ppm/W at I\u00b2R = %3 W)")
                            .arg(ppm(half), g(*m.shunt->powerCoefficientPpmPerW), g(watts)),
                        Ohm, half * m.r / Sqrt3, m.cR);
    }
}

void addDvmInputs(const Model& m, QList<BudgetInput>& inputs, QStringList& warnings) {
    using D = BudgetInput::Distribution;
    constexpr double ShuntRangeV = CurrentBudget::ShuntRangeV;
    const DvmCertificate* dvm = m.facts.dvm;
    // A refused certificate counts as absent for both DVM rows, while m.facts.dvm stays set so
    // that noDvm can tell "not used" from "no section".
    if (dvm && !judgeDates(*dvm, QStringLiteral("the DVM's certificate"), m.facts.day, warnings))
        dvm = nullptr;
    const QString noDvm =
        m.facts.dvmIdentification.isEmpty()
            ? QStringLiteral("no sheet names the DVM")
            : (m.facts.dvm ? QStringLiteral("its certificate is not used")
                           : QStringLiteral("no [dvm %1] in Certificates.ini")
                                 .arg(Certificates::identificationOf(m.facts.dvmIdentification)));
    const QString specName = QStringLiteral("DVM, accuracy on its %1 V range").arg(g(ShuntRangeV));
    if (!dvm)
        inputs << notGiven(specName, D::Rectangular, Volt, noDvm);
    else if (!dvm->rangeV || !dvm->gainPpmOfReading || !dvm->offsetPpmOfRange)
        inputs << notGiven(specName, D::Rectangular, Volt,
                           QStringLiteral("the section gives no range, gain_ppm_of_reading and "
                                          "offset_ppm_of_range"));
    else if (*dvm->rangeV != ShuntRangeV) {
        // Gain and offset figures belong to one range and are not scaled to another. The row stays
        // without a contribution, so the budget gets no total, and the warning says why.
        inputs << notGiven(
            specName, D::Rectangular, Volt,
            QStringLiteral("its figures are for the %1 V range").arg(g(*dvm->rangeV)));
        warnings << QStringLiteral("the DVM's certificate gives figures for the %1 V range; "
                                   "the shunt is read on the %2 V range")
                        .arg(g(*dvm->rangeV), g(ShuntRangeV));
    } else {
        // The two parts are added linearly, as limits. At 1 V, 10 ppm of reading is 10 µV and 4
        // ppm of the 10 V range is 40 µV: ±50 µV, or about 28.9 µV after √3. The reading's
        // magnitude is used so that a negative one does not reduce the limit.
        const double half = *dvm->gainPpmOfReading * 1e-6 * std::abs(m.u) +
                            *dvm->offsetPpmOfRange * 1e-6 * ShuntRangeV;
        inputs << given(
            specName, D::Rectangular,
            QStringLiteral("\u00b1%1 \u00b5V (%2 ppm of reading + %3 ppm of range)")
                .arg(g(half * 1e6), g(*dvm->gainPpmOfReading), g(*dvm->offsetPpmOfRange)),
            Volt, half / Sqrt3, m.cU);
    }
    const QString resName = QStringLiteral("DVM, resolution");
    // A display step q leaves a rounding error within ±q/2, and (q/2)/√3 is q/√12: a step of 10 µV
    // gives about 2.89 µV.
    if (!dvm)
        inputs << notGiven(resName, D::Rectangular, Volt, noDvm);
    else if (!dvm->resolutionV)
        inputs << notGiven(resName, D::Rectangular, Volt,
                           QStringLiteral("the section gives no resolution_v"));
    else
        inputs << given(
            resName, D::Rectangular,
            QStringLiteral("q = %1 \u00b5V, u = q/\u221a12").arg(g(*dvm->resolutionV * 1e6)), Volt,
            *dvm->resolutionV / Sqrt12, m.cU);
}

// The readings' own inputs; gives the type A standard uncertainty where there is one.
std::optional<double> addReadingInputs(const Model& m, QList<BudgetInput>& inputs) {
    using D = BudgetInput::Distribution;
    const double n = m.readings;
    const QString scatterName = QStringLiteral("scatter of the shunt readings");
    std::optional<double> typeA;
    // A single reading has no scatter to estimate and would make n - 1 zero. Its row then has no
    // contribution, so a run with one reading gets a current but no uncertainty.
    if (m.readings < 2) {
        inputs << notGiven(scatterName, D::TypeA, Volt, QStringLiteral("one reading"));
    } else {
        double squares = 0;
        for (const double v : m.facts.shuntReadings)
            squares += (v - m.u) * (v - m.u);
        // Divides by n - 1 because the mean comes from the same readings, then by √n because the
        // budget uses the mean and not one reading: s = 40 µV over 16 readings gives 10 µV.
        const double s = std::sqrt(squares / (n - 1));
        typeA = s / std::sqrt(n);
        inputs << given(scatterName, D::TypeA,
                        QStringLiteral("s = %1 \u00b5V over %2 readings, u = s/\u221an")
                            .arg(g(s * 1e6))
                            .arg(m.readings),
                        Volt, *typeA, m.cU);
    }
    const double offset = m.u - m.facts.calShuntVoltage;
    // Given with a standard uncertainty of 0, so it shows the offset without adding to the sum or
    // holding back the total.
    BudgetInput regulation =
        given(QStringLiteral("regulation, mean offset from CalShuntVoltage"), D::Correction,
              QStringLiteral("%1%2 \u00b5V (%3)")
                  .arg(offset > 0 ? QStringLiteral("+") : QString(), g(offset * 1e6),
                       m.facts.calShuntVoltage > 0 ? signedPpm(offset / m.facts.calShuntVoltage)
                                                   : QString()),
              Volt, 0, m.cU,
              QStringLiteral("in the mean reading already: I is taken from it, not from the "
                             "target"));
    inputs << regulation;

    return typeA;
}

} // namespace

// Walks the table from its top end to the first entry not above dof, which errs towards a larger
// k: 22.7 falls to the entry for 20 and gives 2.13. Exactly 100 gives 2.025, anything above it
// 2.0, and a dof below 1 gets the first entry, 13.97.
double CurrentBudget::tFor9545(double dof) {
    // JCGM 100:2008, table G.2, p = 95.45 %.
    static const std::pair<double, double> table[] = {
        {1, 13.97}, {2, 4.53},  {3, 3.31},  {4, 2.87},  {5, 2.65},  {6, 2.52},   {7, 2.43},
        {8, 2.37},  {9, 2.32},  {10, 2.28}, {11, 2.25}, {12, 2.23}, {13, 2.21},  {14, 2.20},
        {15, 2.18}, {16, 2.17}, {17, 2.16}, {18, 2.15}, {19, 2.14}, {20, 2.13},  {25, 2.11},
        {30, 2.09}, {35, 2.07}, {40, 2.06}, {45, 2.06}, {50, 2.05}, {100, 2.025}};
    for (auto it = std::rbegin(table); it != std::rend(table); ++it)
        if (dof >= it->first)
            return it == std::rbegin(table) && dof > 100 ? 2.0 : it->second;
    return table[0].second;
}

std::optional<std::pair<QString, double>> CurrentBudget::dominant() const {
    // Also keeps the division below from a zero total, as when every contribution is 0.
    if (!combined || *combined <= 0)
        return std::nullopt;
    const BudgetInput* top = nullptr;
    // Of equal contributions the first in the list wins. The share is taken of the squares, since
    // that is how the rows add up: 0.6 µA in a total of 1 µA is 36 %.
    for (const BudgetInput& in : inputs)
        if (in.given() && (!top || *in.contribution > *top->contribution))
            top = &in;
    if (!top)
        return std::nullopt;
    return std::pair<QString, double>(top->name,
                                      100.0 * std::pow(*top->contribution / *combined, 2));
}

CurrentBudget CurrentBudget::make(const Facts& f) {
    CurrentBudget b;
    b.readings = static_cast<int>(f.shuntReadings.size());
    // Without readings there is no mean, and the division by n must not be reached; the caller
    // gets an empty budget with no rows.
    if (b.readings == 0)
        return b;
    const double n = b.readings;
    b.meanShuntV = std::accumulate(f.shuntReadings.begin(), f.shuntReadings.end(), 0.0) / n;
    const double u = b.meanShuntV;

    // R_S: the certificate's, corrected, or else the register's, which the regulation used.
    const ShuntCertificate* shunt = f.shunt;
    // Clearing the pointer here sends everything below, the Model included, down the path of a
    // missing certificate.
    if (shunt && !judgeDates(*shunt, QStringLiteral("the shunt's certificate"), f.day, b.warnings))
        shunt = nullptr;
    double drift = 0; // relative corrections
    double temperature = 0;
    int days = 0;
    if (shunt) {
        // QDate::daysTo gives 0 when either date is invalid, so a run without a day gets no drift
        // correction.
        days = static_cast<int>(shunt->calibrated.daysTo(f.day));
        if (shunt->driftPpmPerYear)
            drift = *shunt->driftPpmPerYear * 1e-6 * days / 365.25;
        if (shunt->tempcoPpmPerK && shunt->referenceTemperatureC && f.environment &&
            f.environment->temperatureC)
            temperature = *shunt->tempcoPpmPerK * 1e-6 *
                          (*f.environment->temperatureC - *shunt->referenceTemperatureC);
        // The relative corrections are summed: +20 ppm of drift and -9 ppm for temperature turn 10
        // Ω into 10.00011 Ω. One that could not be worked out stays 0.
        b.resistanceOhm = shunt->resistanceOhm * (1 + drift + temperature);
        b.resistanceFrom = QStringLiteral("the certificate's %1 \u03a9, corrected by %2 for its "
                                          "drift over %3 days and %4 for the lab's temperature")
                               .arg(g(shunt->resistanceOhm, 9), signedPpm(drift))
                               .arg(days)
                               .arg(signedPpm(temperature));
    } else if (f.registerResistance && *f.registerResistance > 0) {
        // Enough for a current, but the shunt's rows stay without contributions, so this path
        // gives no uncertainty.
        b.resistanceOhm = *f.registerResistance;
        b.resistanceFrom = QStringLiteral("the register's %1 \u03a9: no certificate of the shunt "
                                          "is used")
                               .arg(g(*f.registerResistance, 9));
    }
    if (b.resistanceOhm)
        b.current = u / *b.resistanceOhm;
    const double r = b.resistanceOhm.value_or(0);
    const double cR = r > 0 ? -u / (r * r) : 0; // A/Ω
    const double cU = r > 0 ? 1 / r : 0;        // A/V

    // Filled by position, so the values must keep the order of Model's fields. The current has to
    // be settled first, because the self-heating row reads it.
    const Model m{f, shunt, b.readings, u, r, cR, cU, drift, temperature, days, b.current};
    addShuntInputs(m, b.inputs);
    addDvmInputs(m, b.inputs, b.warnings);
    const std::optional<double> typeA = addReadingInputs(m, b.inputs);

    if (!b.current)
        return b;
    double sum = 0;
    for (const BudgetInput& in : b.inputs) {
        // Leaves at the first missing input: a sum over the others would understate the
        // uncertainty.
        if (!in.given())
            return b;
        sum += *in.contribution * *in.contribution;
    }
    b.combined = std::sqrt(sum);
    b.expanded = CoverageK * *b.combined;
    // Identical readings give a type A uncertainty of 0, which would be a division by zero below;
    // the degrees of freedom then stay unset.
    if (typeA && *typeA > 0) {
        const double uA = *typeA * std::abs(cU);
        // With 5 readings and a total 1.5 times the type A part, this is 1.5⁴ * 4 = 20.25, so k is
        // 2.13 and is reported. At twice the type A part it is 64, k is 2.05, and kForEffectiveDof
        // stays unset.
        b.effectiveDof = std::pow(*b.combined, 4) / (std::pow(uA, 4) / (n - 1));
        const double k = tFor9545(*b.effectiveDof);
        if (k > 2.05)
            b.kForEffectiveDof = k;
    }
    // The sheet's target comes first; otherwise it is the current at which CalShuntVoltage would
    // stand across the register's resistance.
    std::optional<double> target = f.targetCurrent;
    if (!target && f.registerResistance && *f.registerResistance > 0)
        target = f.calShuntVoltage / *f.registerResistance;
    // An expanded uncertainty of 0 would leave nothing to measure the deviation by, so it stays
    // unset.
    if (target && *b.expanded > 0)
        b.deviationInU = (*b.current - *target) / *b.expanded;
    return b;
}
