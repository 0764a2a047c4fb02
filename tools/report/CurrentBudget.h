#pragma once

#include "record/Certificates.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The current a run realised through its shunt, I = U_S / R_S, and its uncertainty from a
// budget in the manner of the GUM (JCGM 100:2008): each input with its value, its standard
// uncertainty, its distribution, its sensitivity coefficient and its contribution u_i(I), the
// contributions added in quadrature, U(I) = k u_c(I) with k = 2.
//
// U_S is the mean of the shunt readings the budget is made over (a run's stable span); R_S
// is the certificate's resistance corrected for its drift since the certificate's date and,
// where the lab's temperature and the certificate's reference are both given, for its
// temperature coefficient. The drift is taken at its stated rate, and what is not known of it
// as a rectangular distribution as wide as the correction: the true drift lies between none
// and twice the stated one.
struct BudgetInput {
    enum class Distribution { Normal, Rectangular, TypeA, Correction };

    QString name;
    Distribution distribution = Distribution::Rectangular;
    // The input's value as the budget shows it: an estimate ("0.1000012 Ω"), a half-width
    // ("±3.2 ppm of R_S"), a correction.
    QString value;
    QString unit; // of the standard uncertainty: "Ω" or "V"
    // In `unit`; none when the input is not given.
    std::optional<double> standardUncertainty;
    double sensitivity = 0; // A per `unit`
    // |sensitivity| * standardUncertainty, in A.
    std::optional<double> contribution;
    // Why the input is not given, or what else the reader must know of it.
    QString note;

    bool given() const { return contribution.has_value(); }
};

struct CurrentBudget {
    static constexpr double CoverageK = 2;
    // The range the program reads the shunt on: "CONF:VOLT:DC 10,0.00001,(@FRON2)".
    static constexpr double ShuntRangeV = 10;

    // What the budget is made from.
    struct Facts {
        QList<double> shuntReadings; // the span's AvgShuntVoltage, in V
        QDate day;                   // the span's first day
        double calShuntVoltage = 0;
        std::optional<double> targetCurrent;      // the sheet's
        QString shuntName;                        // the register's, as the sheet names it
        std::optional<double> registerResistance; // the register's, as the sheet holds it
        QString dvmIdentification;                // the DVM's whole "*IDN?" reply
        const ShuntCertificate* shunt = nullptr;
        const DvmCertificate* dvm = nullptr;
        std::optional<LabEnvironment> environment;
    };

    int readings = 0;
    double meanShuntV = 0;
    // R_S as used, and where it comes from.
    std::optional<double> resistanceOhm;
    QString resistanceFrom;
    std::optional<double> current;
    QList<BudgetInput> inputs;
    // Only when every input is given.
    std::optional<double> combined;
    std::optional<double> expanded;
    // Welch-Satterthwaite, the type A input with n - 1 degrees of freedom, the others with
    // infinitely many; none when the type A input is not given.
    std::optional<double> effectiveDof;
    // Where few degrees of freedom leave k = 2 covering less than 95.45 %: the k that would.
    std::optional<double> kForEffectiveDof;
    std::optional<double> deviationInU; // (I - target) / U
    // The certificates past their interval, dated after the run, or for another range: said,
    // never hidden.
    QStringList warnings;

    // The input with the largest contribution, and its share of u_c(I)^2 in percent.
    std::optional<std::pair<QString, double>> dominant() const;

    static CurrentBudget make(const Facts& facts);
    // Student's t for 95.45 % at `dof` degrees of freedom (the GUM's table G.2, the next
    // lower entry where `dof` falls between two).
    static double tFor9545(double dof);
};
