#pragma once

#include <QList>
#include <QPair>
#include <QString>

// What the calibration record adds to each run's report, wherever the report shows the run:
// rows after its figures, a block of text after its table, members of its JSON object, and a
// note for the header of its picture and its PDF page.
struct RunAdditions {
    QList<QPair<QString, QString>> rows;
    QString after;
    QList<QPair<QString, QString>> json; // key, the value as JSON text
    QString headerNote;                  // empty: nothing to add
};
