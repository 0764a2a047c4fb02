/*
 * Checks the decision Regulation takes from one averaged reading: leave the current, correct it,
 * or refuse the reading. Inputs start from a common 7.9 A setting, and each case changes what it
 * is about. A second test covers the band, the allowed targets and the percentage on their own.
 */
#include "regulation/Regulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Kind = Regulation::Decision::Kind;

// 7.9 A through 0.1 ohm: 0.79 V.
Regulation::Inputs at79(float supply, float shunt) {
    // The supply current is apart from the 7.9 A target because a correction starts from what the
    // supply is set to. Fields not named here keep their defaults.
    Regulation::Inputs in;
    in.supplyCurrent = supply;
    in.avgShuntVoltage = shunt;
    in.calShuntVoltage = 0.79f;
    in.band = Regulation::band(0.79f);
    in.targetCurrent = 7.9f;
    in.gCalShuntVoltage = 0.79;
    return in;
}

TEST(Regulation, CorrectsOutsideTheBandByOneAndAHalfTimesTheCurrentError) {
    struct Case {
        const char* name;
        Regulation::Inputs in;
        Kind kind;
        double current; // when corrected
    };
    Regulation::Inputs onTheBand = at79(7.9f, 0.7901f);
    // Subtracts the same two floats that serve as reading and calibration, so the error equals the
    // band to the last bit. That must still correct; one step of nextafter widens the band and the
    // same error falls inside.
    onTheBand.band = std::fabs(static_cast<double>(0.7901f - 0.79f));
    Regulation::Inputs justInside = onTheBand;
    justInside.band = std::nextafter(onTheBand.band, 1.0);
    // A calibrated voltage of 0 and a reading of 0: 0 x 1.5 x 7.9 / 0 is no number.
    Regulation::Inputs noCal = at79(7.9f, 0.0f);
    noCal.calShuntVoltage = 0;
    noCal.gCalShuntVoltage = 0;
    noCal.band = 0;
    Regulation::Inputs untrusted = at79(7.9f, 0.7899f);
    untrusted.readingTrustworthy = false;
    // The correction is 1.5 x target x error / calibrated voltage, held to 0.15 A and then to the
    // range 0 to 8.3 A. A reading 2 % high asks for 0.237 A and gets 0.15, so 7.9 becomes 7.75.
    // From 8.299 A, 1.5 mA more would pass the maximum, and from 0.001 A, 1.5 mA less would fall
    // below 0.
    const Case cases[] = {
        {"error 0", at79(7.9f, 0.79f), Kind::InBand, 0},
        {"0.001 % high, inside the band", at79(7.9f, 0.7900079f), Kind::InBand, 0},
        {"error equal to the band", onTheBand, Kind::Correct, 7.9 - 1.5e-3},
        {"error just inside the band", justInside, Kind::InBand, 0},
        // 0.1 mV is 1 mA through 0.1 ohm: 1.5 mA of correction.
        {"low: raised", at79(7.9f, 0.7899f), Kind::Correct, 7.9 + 1.5e-3},
        {"high: lowered", at79(7.9f, 0.7901f), Kind::Correct, 7.9 - 1.5e-3},
        // 1.5 % low would call for 0.18 A: one ramp step at most.
        {"a large error moves one step", at79(7.9f, 0.79f * 0.985f), Kind::Correct, 8.05},
        {"never above the maximum", at79(8.299f, 0.7899f), Kind::Correct, 8.3},
        {"never below 0", at79(0.001f, 0.7901f), Kind::Correct, 0},
        {"exactly 2 % off still corrects", at79(7.9f, 0.79f * 1.02f), Kind::Correct, 7.75},
        {"3 % off: a stray value", at79(7.9f, 0.79f * 1.03f), Kind::Implausible, 0},
        {"a reading of 0 V", at79(7.9f, 0.0f), Kind::Implausible, 0},
        {"a reading that failed", untrusted, Kind::Untrusted, 0},
        {"no calibrated voltage", noCal, Kind::NotFinite, 0},
        {"a NaN reading", at79(7.9f, std::numeric_limits<float>::quiet_NaN()), Kind::Implausible,
         0},
    };
    for (const Case& c : cases) {
        const Regulation::Decision d = Regulation::decide(c.in);
        EXPECT_EQ(d.kind, c.kind) << c.name;
        // The other kinds carry no current to compare; their 0 in the table only fills the field.
        if (c.kind == Kind::Correct) {
            // The margin allows for the rounding of voltages held as floats, and is far below the
            // smallest correction tested.
            EXPECT_NEAR(d.current, c.current, 2e-6) << c.name;
        }
    }
}

TEST(Regulation, BandTargetAndPercent) {
    EXPECT_DOUBLE_EQ(Regulation::band(0.79f), 1.4e-5 * static_cast<double>(0.79f));
    // Zero is excluded, while the maximum of 8.3 A itself is allowed.
    EXPECT_FALSE(Regulation::isAllowedTarget(0.0f));
    EXPECT_FALSE(Regulation::isAllowedTarget(-1.0f));
    EXPECT_FALSE(Regulation::isAllowedTarget(8.31f));
    EXPECT_FALSE(Regulation::isAllowedTarget(std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(Regulation::isAllowedTarget(8.3f));
    EXPECT_TRUE(Regulation::isAllowedTarget(0.05f));
    // (1.600021 - 1.6) / 1.6 x 100 gives 0.0013125; the sign is that of the reading's error.
    EXPECT_NEAR(Regulation::percentDifference(1.600021f, 1.6f), 0.0013125, 1e-5);
    EXPECT_NEAR(Regulation::percentDifference(0.7899f, 0.79f), -0.012660, 1e-5);
    // A DVM overload (9.9E+37 V) is beyond what a single holds as a percentage.
    EXPECT_EQ(Regulation::percentDifference(9.9e37f, 0.79f),
              std::numeric_limits<float>::infinity());
}

} // namespace
