// Qt's headers take nearly all of a translation unit's compile time here: every target
// precompiles the ones it can reach once, instead of parsing them for every file. A target
// reaches a Qt module's headers by their bare names only when it links that module.
#pragma once

#ifdef __cplusplus
#if __has_include(<QString>)
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#endif

#if __has_include(<QPainter>)
#include <QColor>
#include <QImage>
#include <QPainter>
#endif

#if __has_include(<QWidget>)
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QWidget>
#endif

#if defined(GTEST_HAS_PTHREAD) && __has_include(<gtest/gtest.h>)
#include <gtest/gtest.h>
#endif
#endif
