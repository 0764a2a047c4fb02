#pragma once

#include <QByteArray>
#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Where a certificate's figures stand, and the dates every certificate has.
struct CertificateSource {
    QString file;
    int line = 0;        // the line of its section's header
    QString certificate; // the certificate's number; empty when the file gives none
    QDate calibrated;
    std::optional<int> intervalMonths;

    // The day the certificate runs out (calibrated plus its interval); invalid without one.
    QDate due() const { return intervalMonths ? calibrated.addMonths(*intervalMonths) : QDate(); }
    // Whether `day` lies past the certificate's interval.
    bool pastInterval(const QDate& day) const { return due().isValid() && day > due(); }
};

// What a shunt's calibration certificate says, as the lab keeps it in `[shunt NAME]`.
struct ShuntCertificate : CertificateSource {
    QString name; // the name the shunt register gives the shunt
    double resistanceOhm = 0;
    std::optional<double> expandedUncertaintyOhm;
    std::optional<double> coverageK;
    std::optional<double> driftPpmPerYear;
    std::optional<double> tempcoPpmPerK;
    std::optional<double> referenceTemperatureC;
    std::optional<double> powerCoefficientPpmPerW;
};

// What a DVM's certificate and its maker's stated accuracy say, in `[dvm MAKER,MODEL,SERIAL]`.
struct DvmCertificate : CertificateSource {
    QString identification; // the "*IDN?" reply up to its firmware field
    std::optional<double> rangeV;
    std::optional<double> gainPpmOfReading;
    std::optional<double> offsetPpmOfRange;
    std::optional<double> resolutionV;
};

// The lab's conditions, in `[environment]`.
struct LabEnvironment {
    QString file;
    int line = 0;
    std::optional<double> temperatureC;
    // The lab's stated limits either side of its temperature, taken as a rectangular
    // distribution.
    std::optional<double> temperatureLimitsC;
};

// Certificates.ini: what the lab's certificates say of its shunts and DVMs. Read from
// /etc/tessaline/Certificates.ini first, then from the program folder's, whose sections
// replace the system's sections of the same name whole, so that no instrument's figures ever
// mix two certificates. Each problem names the file and the line and leaves out only the
// section it stands in; nothing here fails.
//
//   [shunt Bench shunt]          ; the name the register gives the shunt
//   resistance_ohm=0.1000012
//   expanded_uncertainty_ohm=0.000002
//   coverage_k=2
//   calibrated=2026-03-01
//   interval_months=12
//   ...
struct Certificates {
    static constexpr auto FileName = "Certificates.ini";
    static constexpr auto SystemFile = "/etc/tessaline/Certificates.ini";

    QMap<QString, ShuntCertificate> shunts;
    QMap<QString, DvmCertificate> dvms;
    std::optional<LabEnvironment> environment;
    // "FILE:LINE: why; [section] left out", in the order found.
    QStringList problems;

    // Neither file need exist; an empty `programFolder` reads the system's file alone.
    // `systemFile` is another file in tests only.
    static Certificates read(const QString& programFolder,
                             const QString& systemFile = QString::fromLatin1(SystemFile));
    // Adds the sections of one file's text, read as read() reads each file.
    void add(const QString& path, const QByteArray& text);

    // The DVM whose section names the identification `idnReply` begins with.
    const DvmCertificate* dvmFor(const QString& idnReply) const;
    const ShuntCertificate* shuntNamed(const QString& name) const;
    // An "*IDN?" reply ("MAKER,MODEL,SERIAL,FIRMWARE") up to its firmware field, each field
    // without the blanks around it.
    static QString identificationOf(const QString& idnReply);
};
