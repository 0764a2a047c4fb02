#pragma once

#include <QDialog>

class Platform;

// The system and current selection dialog. Hands its result back through the global
// calibrated shunt voltage (passed in by reference), the settings file and the register.
class frmSystem : public QDialog {
    Q_OBJECT
public:
    struct Look {
        QString caption = QStringLiteral(" System");
        int widthTwips = 3420;
    };

    frmSystem(Platform& platform, QString programFolder, double& gCalShuntVoltage, Look look,
              QWidget* owner = nullptr);

private:
    Platform& platform_;
    QString programFolder_;
    double& gCalShuntVoltage_;
};
