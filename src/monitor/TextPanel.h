#pragma once

#include <QStringList>
#include <QTime>

class Surface;

// The text panel on Picture1 during a run: a header row, then one row of six 14-character
// columns per pass.
class TextPanel {
public:
    // `lampVoltageDecimals`: 4, or 6 in the earlier release.
    TextPanel(Surface& surface, int lampVoltageDecimals);

    static QStringList headerItems();
    // A number as the panel prints it: a blank in place of a plus sign.
    static QString numberItem(long long value);
    static QString numberItem(float value);

    // Erases the panel and prints the header row at its top.
    void clearWithHeader();
    void PrintPanelRow(int PassCount, const QTime& time, float CalShuntVoltage,
                       float AvgShuntVoltage, float AvgLampVoltage, float PercentDifference);

private:
    Surface& surface_;
    int lampVoltageDecimals_;
};
