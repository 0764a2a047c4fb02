/*
 * Builds the start-up panel entirely in its constructor: a fixed-size, frameless window filled
 * with labels at set pixel positions, then centred on the primary screen. The title and version
 * come from the release object, which is read only during construction. The labels are children of
 * the window, so Qt deletes them together with it.
 */
#include "app/frmSplash.h"

#include "app/LampLogo.h"
#include "app/ReleaseDescription.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

namespace {

QPixmap logo() {
    QPixmap pm(LampLogo::DesignSize, LampLogo::DesignSize);
    // A new pixmap starts with undefined pixels, so it is cleared before anything is painted on
    // it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    LampLogo::paint(p);
    return pm;
}

} // namespace

frmSplash::frmSplash(const ReleaseDescription& release, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setFixedSize(497, 314);
    setAutoFillBackground(true);
    auto* picLogo = new QLabel(this);
    picLogo->setPixmap(logo());
    picLogo->setGeometry(24, 24, 120, 120);

    auto* product = new QLabel(release.programTitle(), this);
    QFont big = product->font();
    big.setPixelSize(32);
    big.setBold(true);
    product->setFont(big);
    product->setGeometry(170, 40, 310, 48);

    auto* organisation = new QLabel(QStringLiteral("UV Lamp Calibration Laboratory"), this);
    organisation->setGeometry(170, 100, 310, 24);
    auto* authors = new QLabel(QStringLiteral("Written by the Tessaline developers"), this);
    authors->setGeometry(170, 128, 310, 24);

    lblVersion = new QLabel(release.splashVersion(), this);
    QFont bold = lblVersion->font();
    bold.setBold(true);
    lblVersion->setFont(bold);
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblVersion->setGeometry(170, 260, 300, 24);

    // The fixed size is already set, so rect().center() is half of it. Without a screen the
    // position stays as it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}
