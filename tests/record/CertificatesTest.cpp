/*
 * Feeds certificate text to the record reader and checks what it keeps and what it complains
 * about. Two tests add the same in-memory lab text to an empty book; the other two go through the
 * two-path read, with files written to a temporary program folder or with the example file. Each
 * then looks at the problem list and at the shunt, DVM and environment sections that survived.
 * Sections are dropped or replaced as a whole, so a wrong line costs its section but not its
 * neighbours.
 */
#include "record/Certificates.h"
#include "support/ProgramFolder.h"
#include "support/QtPrinters.h"

#include <QDir>

#include <gtest/gtest.h>

// Certificates.ini as a lab writes it, mistakes included: every problem names its file and
// line and leaves out only its own section.

namespace {

const QByteArray Lab = R"(; what our certificates say
[shunt Bench shunt]          ; the name the register gives the shunt
resistance_ohm=0.1000012
expanded_uncertainty_ohm=0.000002
coverage_k=2
certificate=LAB-2026-0117
calibrated=2026-03-01
interval_months=12
drift_ppm_per_year=10
tempco_ppm_per_k=3
reference_temperature_c=23
power_coefficient_ppm_per_w=0.5

[dvm SOMEMAKER,MODEL 1,SN12345]   ; the "*IDN?" reply up to its firmware field
range=10
gain_ppm_of_reading=40
offset_ppm_of_range=4
resolution_v=0.00001
calibrated=2026-01-10
certificate=LAB-2026-0004

[environment]
temperature_c=23
temperature_limits_c=2       ; the lab's stated limits

[shunt Spare]
resistance_ohm=0,1
calibrated=2026-02-01
[lamp UV-17]
certificate_v=97.85
[dvm OTHERMAKER,DVM 2,77]
range=10
colour=blue
calibrated=2026-02-30
[shunt Stray]
resistance_ohm=0.01
calibrated=2026-01-01
this line is no setting
[shunt Bench shunt]
resistance_ohm=0.2
calibrated=2026-04-01
[dvm
range=100
[shunt Twice]
resistance_ohm=0.5
resistance_ohm=0.6
calibrated=2025-12-01
[shunt Bare]
resistance_ohm=1
)";

TEST(Certificates, EachProblemNamesItsLineAndLeavesOutOnlyItsSection) {
    Certificates book;
    book.add(QStringLiteral("C.ini"), Lab);
    const QStringList want = {
        "C.ini:27: resistance_ohm=0,1 is no resistance above 0; [shunt Spare] (line 26) left out",
        "C.ini:29: [lamp UV-17] is no kind of section here (shunt, dvm, environment); [lamp UV-17] "
        "(line 29) left out",
        "C.ini:33: colour is no figure of a dvm section; [dvm OTHERMAKER,DVM 2,77] (line 31) left "
        "out",
        "C.ini:34: calibrated=2026-02-30 is no date (yyyy-mm-dd); [dvm OTHERMAKER,DVM 2,77] (line "
        "31) left out",
        "C.ini:38: \"this line is no setting\" is neither a [section] nor a key=value line; "
        "[shunt Stray] (line 35) left out",
        "C.ini:39: [shunt Bench shunt] is given a second time (first at line 2); [shunt Bench "
        "shunt] (line 39) left out",
        "C.ini:42: a section's header without its closing ]; [dvm] (line 42) left out",
        "C.ini:46: resistance_ohm is given twice (first at line 45); [shunt Twice] (line 44) left "
        "out",
        "C.ini:48: [shunt Bare] has no calibrated; [shunt Bare] (line 48) left out",
    };
    // Comparing whole lists also pins the order of the messages and rules out extra ones.
    EXPECT_EQ(book.problems, want);

    // What stood right is all there.
    ASSERT_EQ(book.shunts.keys(), QStringList{"Bench shunt"});
    const ShuntCertificate& shunt = book.shunts.first();
    // Exact equality holds if the reader's number is the same double as the compiler's literal, so
    // a detour through float would fail here.
    EXPECT_EQ(shunt.resistanceOhm, 0.1000012);
    EXPECT_EQ(shunt.expandedUncertaintyOhm, 0.000002);
    EXPECT_EQ(shunt.coverageK, 2.0);
    EXPECT_EQ(shunt.certificate, "LAB-2026-0117");
    EXPECT_EQ(shunt.calibrated, QDate(2026, 3, 1));
    EXPECT_EQ(shunt.driftPpmPerYear, 10.0);
    EXPECT_EQ(shunt.tempcoPpmPerK, 3.0);
    EXPECT_EQ(shunt.referenceTemperatureC, 23.0);
    EXPECT_EQ(shunt.powerCoefficientPpmPerW, 0.5);
    EXPECT_EQ(shunt.line, 2);

    // Spaces around the reply's fields don't matter, and the fourth field, 2.1-0.3, takes no part
    // in the match. The reply further down differs in its serial number and finds nothing.
    const DvmCertificate* dvm = book.dvmFor(QStringLiteral(" SOMEMAKER , MODEL 1,SN12345,2.1-0.3"));
    ASSERT_NE(dvm, nullptr);
    EXPECT_EQ(dvm->rangeV, 10.0);
    EXPECT_EQ(dvm->gainPpmOfReading, 40.0);
    EXPECT_EQ(dvm->offsetPpmOfRange, 4.0);
    EXPECT_EQ(dvm->resolutionV, 0.00001);
    // A figure the section doesn't give stays unset instead of taking a default.
    EXPECT_FALSE(dvm->intervalMonths.has_value());
    EXPECT_EQ(book.dvmFor(QStringLiteral("SOMEMAKER,MODEL 1,SN99999,2.1-0.3")), nullptr);

    ASSERT_TRUE(book.environment.has_value());
    EXPECT_EQ(book.environment->temperatureC, 23.0);
    EXPECT_EQ(book.environment->temperatureLimitsC, 2.0);
}

TEST(Certificates, ACertificatePastItsIntervalIsToldFromOneInForce) {
    Certificates book;
    book.add(QStringLiteral("C.ini"), Lab);
    const ShuntCertificate& shunt = book.shunts.first();
    // Calibrated 2026-03-01 plus 12 months gives 2027-03-01. That day still counts as in force;
    // the certificate is past its interval from the next day on.
    EXPECT_EQ(shunt.due(), QDate(2027, 3, 1));
    EXPECT_FALSE(shunt.pastInterval(QDate(2027, 3, 1)));
    EXPECT_TRUE(shunt.pastInterval(QDate(2027, 3, 2)));
    // Without an interval nothing can be said to run out.
    EXPECT_FALSE(book.dvms.first().pastInterval(QDate(2099, 1, 1)));
}

TEST(Certificates, TheProgramFoldersSectionsReplaceTheSystemsWhole) {
    ProgramFolder folder;
    folder.write(QStringLiteral("etc/Certificates.ini"),
                 "[shunt Bench shunt]\nresistance_ohm=0.1\nexpanded_uncertainty_ohm=0.000001\n"
                 "coverage_k=2\ncalibrated=2025-01-01\n"
                 "[shunt Spare]\nresistance_ohm=0.01\ncalibrated=2025-01-01\n");
    folder.write(QStringLiteral("program/Certificates.ini"),
                 "[shunt Bench shunt]\nresistance_ohm=0.1000012\ncalibrated=2026-03-01\n");
    const Certificates book =
        Certificates::read(folder.file(QStringLiteral("program")),
                           folder.file(QStringLiteral("etc/Certificates.ini")));
    // The same name in two files is no problem, unlike a second [shunt Bench shunt] within one
    // file.
    EXPECT_TRUE(book.problems.isEmpty()) << book.problems.join(u'\n').toStdString();
    ASSERT_EQ(book.shunts.size(), 2);
    const ShuntCertificate& bench = book.shunts.value(QStringLiteral("Bench shunt"));
    EXPECT_EQ(bench.resistanceOhm, 0.1000012);
    // Nothing of the system's section is mixed into the program folder's.
    EXPECT_FALSE(bench.expandedUncertaintyOhm.has_value());
    // The recorded path shows which file's section won.
    EXPECT_EQ(bench.file, folder.file(QStringLiteral("program/Certificates.ini")));
    EXPECT_EQ(book.shunts.value(QStringLiteral("Spare")).resistanceOhm, 0.01);
}

TEST(Certificates, TheExampleFileReadsWithoutAProblem) {
    const QString example = QStringLiteral(CERTIFICATES_EXAMPLE);
    ProgramFolder folder;
    const Certificates book =
        Certificates::read(folder.path(), example); // read as /etc/tessaline's
    EXPECT_TRUE(book.problems.isEmpty()) << book.problems.join(u'\n').toStdString();
    // An empty book would have no problems either, so each kind of section must be present too.
    EXPECT_FALSE(book.shunts.isEmpty());
    EXPECT_FALSE(book.dvms.isEmpty());
    EXPECT_TRUE(book.environment.has_value());
}

} // namespace
