#include "report/CurrentBudget.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

// The current through the shunt and its budget, against a worked example computed by hand.

namespace {

// A shunt calibrated four years (1461 days) before the run, a DVM and a lab at its reference
// temperature.
const QByteArray Worked = R"(
[shunt Bench shunt]
resistance_ohm=0.1
expanded_uncertainty_ohm=0.000002
coverage_k=2
certificate=LAB-2022-0001
calibrated=2022-01-05
interval_months=60
drift_ppm_per_year=2.5
tempco_ppm_per_k=3
reference_temperature_c=23
power_coefficient_ppm_per_w=0.5
[dvm MAKER A,DVM 9,S1]
range=10
gain_ppm_of_reading=25
offset_ppm_of_range=2
resolution_v=0.00001
certificate=LAB-2025-0002
calibrated=2025-06-01
[environment]
temperature_c=23
temperature_limits_c=2
)";

Certificates book(const QByteArray& text) {
    Certificates c;
    c.add(QStringLiteral("Certificates.ini"), text);
    EXPECT_TRUE(c.problems.isEmpty()) << c.problems.join(u'\n').toStdString();
    return c;
}

CurrentBudget::Facts facts(const Certificates& c,
                           QList<double> readings = {0.800006, 0.800008, 0.800008, 0.800010}) {
    CurrentBudget::Facts f;
    f.shuntReadings = readings;
    f.day = QDate(2026, 1, 5);
    f.calShuntVoltage = 0.8;
    f.targetCurrent = 8.0;
    f.shuntName = QStringLiteral("Bench shunt");
    f.registerResistance = 0.1;
    f.dvmIdentification = QStringLiteral("MAKER A,DVM 9,S1,1.02");
    f.shunt = c.shuntNamed(f.shuntName);
    f.dvm = c.dvmFor(f.dvmIdentification);
    f.environment = c.environment;
    return f;
}

const BudgetInput& input(const CurrentBudget& b, const QString& startsWith) {
    for (const BudgetInput& in : b.inputs)
        if (in.name.startsWith(startsWith))
            return in;
    ADD_FAILURE() << "no input " << startsWith.toStdString();
    static const BudgetInput none;
    return none;
}

TEST(CurrentBudget, AWorkedExampleGivesEachContributionAndTheTotal) {
    const Certificates c = book(Worked);
    const CurrentBudget b = CurrentBudget::make(facts(c));

    // U_S = (0.800006 + 2 * 0.800008 + 0.800010) / 4 = 0.800008 V;
    // s = sqrt((2e-6^2 + 0 + 0 + 2e-6^2) / 3) = 1.63299 µV, u_A = s / sqrt(4) = 0.816497 µV.
    // R_S = 0.1 Ω * (1 + 2.5 ppm/year * 4 years) = 0.100001 Ω (the lab at 23 °C, the
    // reference: no temperature correction); I = 0.800008 / 0.100001 = 8.000000 A.
    // c_R = -U_S / R_S^2 = -79.9992 A/Ω; c_U = 1 / R_S = 9.99990 A/V.
    EXPECT_EQ(b.readings, 4);
    EXPECT_NEAR(b.meanShuntV, 0.800008, 1e-12);
    ASSERT_TRUE(b.resistanceOhm.has_value());
    EXPECT_NEAR(*b.resistanceOhm, 0.100001, 1e-12);
    ASSERT_TRUE(b.current.has_value());
    EXPECT_NEAR(*b.current, 8.0, 1e-9);

    const struct {
        const char* input;
        double contributionUa;
    } contributions[] = {
        // certificate: u = 2 µΩ / 2 = 1 µΩ;                       79.9992 A/Ω * 1 µΩ = 79.9992 µA
        {"shunt, certificate", 79.9992},
        // drift: 10 ppm of 0.1 Ω = 1 µΩ either way, u = 1 µΩ / sqrt 3;                 46.1876 µA
        {"shunt, drift", 46.1876},
        // tempco: 3 ppm/K * 2 K = 6 ppm of R_S = 0.600006 µΩ, u = a / sqrt 3;           27.7128 µA
        {"shunt, temperature", 27.7128},
        // self-heating: I^2 R_S = 6.400064 W, 0.5 ppm/W -> 3.200032 ppm of R_S, / sqrt 3; 14.7803
        // µA
        {"shunt, self-heating", 14.7803},
        // DVM: 25 ppm * 0.800008 V + 2 ppm * 10 V = 40.0002 µV, u = a / sqrt 3 = 23.0941 µV;
        // * 9.9999 A/V                                                                 230.9390 µA
        {"DVM, accuracy", 230.9390},
        // resolution: 10 µV / sqrt 12 = 2.88675 µV;                                      28.8672 µA
        {"DVM, resolution", 28.8672},
        // type A: 0.816497 µV * 9.9999 A/V;                                               8.1649 µA
        {"scatter", 8.1649},
        // the regulation's offset, 0.800008 - 0.8 = +8 µV, is in U_S already;            0 µA
        {"regulation", 0},
    };
    ASSERT_EQ(b.inputs.size(), static_cast<qsizetype>(std::size(contributions)));
    for (const auto& c : contributions) {
        SCOPED_TRACE(c.input);
        const BudgetInput& in = input(b, QString::fromLatin1(c.input));
        ASSERT_TRUE(in.given()) << in.note.toStdString();
        EXPECT_NEAR(*in.contribution * 1e6, c.contributionUa, 5e-4);
    }
    EXPECT_EQ(input(b, QStringLiteral("shunt, certificate")).distribution,
              BudgetInput::Distribution::Normal);
    EXPECT_EQ(input(b, QStringLiteral("DVM, accuracy")).distribution,
              BudgetInput::Distribution::Rectangular);
    EXPECT_EQ(input(b, QStringLiteral("scatter")).distribution, BudgetInput::Distribution::TypeA);

    // u_c = sqrt(79.9992^2 + 46.1876^2 + 27.7128^2 + 14.7803^2 + 230.9390^2 + 28.8672^2
    //            + 8.1649^2) = 252.4924 µA; U = 2 u_c = 504.9848 µA; I is 8 A to 1e-12: 0 U.
    ASSERT_TRUE(b.combined.has_value());
    EXPECT_NEAR(*b.combined * 1e6, 252.4924, 5e-4);
    ASSERT_TRUE(b.expanded.has_value());
    EXPECT_NEAR(*b.expanded * 1e6, 504.9848, 1e-3);
    ASSERT_TRUE(b.deviationInU.has_value());
    EXPECT_NEAR(*b.deviationInU, 0, 1e-6);
    // nu_eff = u_c^4 / (u_A(I)^4 / 3) = 2.7e6: k = 2 stands.
    ASSERT_TRUE(b.effectiveDof.has_value());
    EXPECT_NEAR(*b.effectiveDof, 2.7436e6, 1e3);
    EXPECT_FALSE(b.kForEffectiveDof.has_value());
    // The DVM's stated accuracy: 230.939^2 / 252.4924^2 = 83.7 % of u_c^2.
    ASSERT_TRUE(b.dominant().has_value());
    EXPECT_TRUE(b.dominant()->first.startsWith("DVM, accuracy"));
    EXPECT_NEAR(b.dominant()->second, 83.66, 0.01);
    EXPECT_TRUE(b.warnings.isEmpty()) << b.warnings.join(u'\n').toStdString();
}

TEST(CurrentBudget, AComponentWithoutItsFiguresIsNotGivenAndNoExpandedUncertaintyIsStated) {
    const Certificates c = book(QByteArray(Worked).replace("tempco_ppm_per_k=3\n", ""));
    const CurrentBudget b = CurrentBudget::make(facts(c));
    const BudgetInput& tempco = input(b, QStringLiteral("shunt, temperature"));
    EXPECT_FALSE(tempco.given());
    EXPECT_EQ(tempco.value, "not given");
    EXPECT_EQ(tempco.note, "not given: the section gives no tempco_ppm_per_k");
    // What it has it still states: the current, and the other contributions.
    ASSERT_TRUE(b.current.has_value());
    EXPECT_NEAR(*b.current, 8.0, 1e-9);
    EXPECT_NEAR(*input(b, QStringLiteral("DVM, accuracy")).contribution * 1e6, 230.9390, 5e-4);
    EXPECT_FALSE(b.combined.has_value());
    EXPECT_FALSE(b.expanded.has_value());
    EXPECT_FALSE(b.deviationInU.has_value());
}

TEST(CurrentBudget, ACertificatePastItsIntervalIsSaidAndStillUsed) {
    const Certificates c =
        book(QByteArray(Worked).replace("interval_months=60", "interval_months=12"));
    const CurrentBudget b = CurrentBudget::make(facts(c));
    ASSERT_EQ(b.warnings.size(), 1);
    EXPECT_EQ(b.warnings.first(), "the shunt's certificate (certificate LAB-2022-0001) is past its "
                                  "interval: due on 2023-01-05, the run was on 2026-01-05");
    ASSERT_TRUE(b.expanded.has_value());
    EXPECT_NEAR(*b.expanded * 1e6, 504.9848, 1e-3);
}

TEST(CurrentBudget, ACertificateDatedAfterTheRunIsNotUsed) {
    const Certificates c =
        book(QByteArray(Worked).replace("calibrated=2022-01-05", "calibrated=2026-02-01"));
    const CurrentBudget b = CurrentBudget::make(facts(c));
    EXPECT_TRUE(b.warnings.first().contains("was calibrated on 2026-02-01, after the run"));
    // The register's resistance, which the regulation used, gives the current; no certificate
    // gives its uncertainty.
    EXPECT_NEAR(*b.resistanceOhm, 0.1, 1e-15);
    EXPECT_NEAR(*b.current, 8.00008, 1e-9);
    EXPECT_FALSE(input(b, QStringLiteral("shunt, certificate")).given());
    EXPECT_FALSE(b.expanded.has_value());
}

TEST(CurrentBudget, FiguresForAnotherRangeAreNotTheDvms) {
    const Certificates c = book(QByteArray(Worked).replace("range=10", "range=1"));
    const CurrentBudget b = CurrentBudget::make(facts(c));
    EXPECT_EQ(input(b, QStringLiteral("DVM, accuracy")).note,
              "not given: its figures are for the 1 V range");
    EXPECT_FALSE(b.expanded.has_value());
}

TEST(CurrentBudget, FewScatteredReadingsLeaveKTwoCoveringLess) {
    const Certificates c = book(Worked);
    // s = 100 µV over 3 readings: u_A(I) = 577.35 µA against 252.1 µA of the rest, nu_eff =
    // 2 (630.0 / 577.35)^4 = 2.84: t(95.45 %) at 2 degrees of freedom is 4.53.
    const CurrentBudget b = CurrentBudget::make(facts(c, {0.7999, 0.8000, 0.8001}));
    ASSERT_TRUE(b.effectiveDof.has_value());
    EXPECT_NEAR(*b.effectiveDof, 2.84, 0.01);
    ASSERT_TRUE(b.kForEffectiveDof.has_value());
    EXPECT_DOUBLE_EQ(*b.kForEffectiveDof, 4.53);
    // The budget states k = 2 as asked, and says what k would cover 95 %.
    EXPECT_NEAR(*b.expanded, 2 * *b.combined, 1e-15);
}

TEST(CurrentBudget, WithoutASheetOnlyTheScatterIsGiven) {
    const Certificates c = book(Worked);
    CurrentBudget::Facts f = facts(c);
    f.shuntName.clear();
    f.dvmIdentification.clear();
    f.registerResistance.reset();
    f.shunt = nullptr;
    f.dvm = nullptr;
    f.targetCurrent.reset();
    const CurrentBudget b = CurrentBudget::make(f);
    EXPECT_FALSE(b.current.has_value());
    EXPECT_EQ(input(b, QStringLiteral("shunt, certificate")).note,
              "not given: no sheet names the shunt");
    EXPECT_EQ(input(b, QStringLiteral("DVM, resolution")).note,
              "not given: no sheet names the DVM");
    EXPECT_TRUE(input(b, QStringLiteral("scatter")).given());
}

} // namespace
