#pragma once

#include <QWidget>

class QLabel;
class ReleaseDescription;

// The caption-less panel shown for three seconds at start-up.
class frmSplash : public QWidget {
public:
    explicit frmSplash(const ReleaseDescription& release, QWidget* parent = nullptr);

    QLabel* lblVersion = nullptr;
};
