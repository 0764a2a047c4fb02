#pragma once

#include "common/Result.h"
#include "station/Figures.h"

#include <QByteArray>
#include <QString>

// The figures file that node_exporter's textfile collector publishes: `<program>.prom` in the
// station's metrics folder, in Prometheus's text exposition format, replaced whole at every
// write so that a scrape never reads half of it. It is only ever written, never read back:
// whoever rewrites it does so from what they know themselves.
namespace FiguresFile {

// "tessaline.prom", "tessalineclassic.prom": the two programs of a station write apart.
QString fileName(const QString& program);
QString path(const QString& folder, const QString& program);

// The figures as the file holds them.
QByteArray text(const Figures& figures);

// Replaces the program's file in `folder` with `figures`. The folder must be one that only
// this user (or root, who owns it) can write; what stands under the file's name is replaced,
// never opened: a link or a FIFO someone put there is neither followed nor waited on.
Result<void> write(const QString& folder, const Figures& figures);

} // namespace FiguresFile
