/*
 * Formats a run's figures as text and prints them in columns on the surface it was given. Header
 * and rows go through the same printColumns call, and matching item order alone keeps each figure
 * under its name.
 */
#include "monitor/TextPanel.h"

#include "common/DateText.h"
#include "common/NumberFormat.h"
#include "platform/Surface.h"

TextPanel::TextPanel(Surface& surface, int lampVoltageDecimals)
    : surface_(surface), lampVoltageDecimals_(lampVoltageDecimals) {}

QStringList TextPanel::headerItems() {
    return {QStringLiteral("Count"),        QStringLiteral("Time"),
            QStringLiteral("CalShuntVolt"), QStringLiteral("ShuntVolt"),
            QStringLiteral("LampVolt"),     QStringLiteral("Percent Difference")};
}

QString TextPanel::numberItem(long long value) {
    const QString digits = QString::number(value);
    // 12 becomes " 12" and -3 stays "-3", so the digits line up whatever the sign.
    return value < 0 ? digits : u' ' + digits;
}

QString TextPanel::numberItem(float value) {
    const QString digits = NumberText::generalSingle(value);
    // The sign is read from the finished text, so the blank depends on what is printed.
    return digits.startsWith(u'-') ? digits : u' ' + digits;
}

void TextPanel::clearWithHeader() {
    surface_.clear();
    surface_.printColumns(headerItems());
}

void TextPanel::PrintPanelRow(int PassCount, const QTime& time, float CalShuntVoltage,
                              float AvgShuntVoltage, float AvgLampVoltage,
                              float PercentDifference) {
    // Same order as headerItems(). The fixed-decimal items do not pass through numberItem, so no
    // blank is put before them here.
    surface_.printColumns({numberItem(static_cast<long long>(PassCount)), NumberText::time(time),
                           numberItem(CalShuntVoltage), NumberText::fixed(AvgShuntVoltage, 6),
                           NumberText::fixed(AvgLampVoltage, lampVoltageDecimals_),
                           NumberText::fixed(PercentDifference, 4) + u'%'});
}
