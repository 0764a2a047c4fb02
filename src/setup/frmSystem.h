#pragma once

#include <QDialog>

#include <optional>

class Platform;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

// The system and current selection dialog. Hands its result back through the global
// calibrated shunt voltage (passed in by reference), the settings file and the register.
// It loads when it is made, so a test can drive its handlers without showing it; the
// close box discards the choice.
class frmSystem : public QDialog {
    Q_OBJECT
public:
    struct Look {
        QString caption = QStringLiteral(" System");
        int widthTwips = 3420;
    };

    frmSystem(Platform& platform, QString programFolder, double& gCalShuntVoltage, const Look& look,
              QWidget* owner = nullptr);

    // --- handlers; the menu and the button call them, tests may call them directly ---
    void mnu79Amps_Click();
    void mnu80Amps_Click();
    void mnu82Amps_Click();
    void mnuOtherCurrent_Click();
    void mnuAddSystem_Click();
    void cmdOK_Click();

    // --- controls and state, for tests and the main window's tests ---
    QMenuBar* menuBar() const { return menuBar_; }
    QMenu* mnuCurrent() const { return mnuCurrent_; }
    QAction* mnu79Amps() const { return mnu79Amps_; }
    QAction* mnu80Amps() const { return mnu80Amps_; }
    QAction* mnu82Amps() const { return mnu82Amps_; }
    QAction* mnuOtherCurrent() const { return mnuOtherCurrent_; }
    QAction* mnuAddSystem() const { return mnuAddSystem_; }
    QLabel* Label1() const { return Label1_; }
    QLabel* lblCurrent() const { return lblCurrent_; }
    QLabel* lblSystem() const { return lblSystem_; }
    QComboBox* cboSystem() const { return cboSystem_; }
    QComboBox* cboVoltage() const { return cboVoltage_; }
    QPushButton* cmdOK() const { return cmdOK_; }
    QFrame* Line1() const { return Line1_; }
    // The client area below the menu bar, where the controls stand at their places.
    QWidget* client() const { return client_; }
    // Nothing while no valid current is chosen.
    std::optional<float> targetCurrent() const { return TargetCurrent_; }

    // What the operator is told when a step needs a current and none is chosen.
    static QString selectCurrentFirst();

private:
    void Form_Load();
    // The questions and checks of "Add a System", then the commit of the new system with the
    // dialog's current. Gives whether a system was added; when a file step fails the
    // operator is told why and both files keep what they held.
    bool AddSystem();
    std::optional<QString> askForName();
    void tell(const QString& text);
    void setFixedCurrent(float current, QAction* item);
    void showMarks(QAction* checked);
    void showCurrent();
    void setCurrentText(const QString& text);

    Platform& platform_;
    QString programFolder_;
    double& gCalShuntVoltage_;

    std::optional<float> TargetCurrent_;
    QAction* checked_ = nullptr; // the item that carries the mark; none without a current

    QMenuBar* menuBar_ = nullptr;
    QMenu* mnuCurrent_ = nullptr;
    QAction* mnu79Amps_ = nullptr;
    QAction* mnu80Amps_ = nullptr;
    QAction* mnu82Amps_ = nullptr;
    QAction* mnuOtherCurrent_ = nullptr;
    QAction* mnuAddSystem_ = nullptr;
    QWidget* client_ = nullptr;
    QFrame* Line1_ = nullptr;
    QLabel* Label1_ = nullptr;
    QLabel* lblCurrent_ = nullptr;
    QLabel* lblSystem_ = nullptr;
    QComboBox* cboSystem_ = nullptr;
    QPushButton* cmdOK_ = nullptr;
    QComboBox* cboVoltage_ = nullptr;
};
