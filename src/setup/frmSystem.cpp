#include "frmSystem.h"

#include "Platform.h"

#include <QLabel>
#include <QVBoxLayout>

frmSystem::frmSystem(Platform& platform, QString programFolder, double& gCalShuntVoltage,
                     Look look, QWidget* owner)
    : QDialog(owner), platform_(platform), programFolder_(std::move(programFolder)),
      gCalShuntVoltage_(gCalShuntVoltage) {
    setWindowTitle(look.caption);
    setFixedSize(look.widthTwips / 15, 2835 / 15);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Please Select Your System"), this));
}
