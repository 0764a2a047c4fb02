#pragma once

#include "common/FileUtil.h"
#include "station/Figures.h"

#include <QByteArray>
#include <QString>

// The figures file that node_exporter's textfile collector publishes: `<program>.prom` in the
// station's metrics folder, in Prometheus's text exposition format, replaced whole at every
// pass so that a scrape never reads half of it.
namespace FiguresFile {

// "tessaline.prom", "tessalineclassic.prom": the two programs of a station write apart.
QString fileName(const QString& program);
QString path(const QString& folder, const QString& program);

// The figures as the file holds them.
QByteArray text(const Figures& figures);

// Replaces the program's file in `folder` with `figures`.
Result<void> write(const QString& folder, const Figures& figures);

// For the guard, after its ramp-down of a program that died: the file at `path` says
// `tessaline_run_active 0` and `tessaline_supply_current_amperes 0`, every other figure as
// the program left it. No file, nothing to do.
Result<void> markRunEnded(const QString& path);

} // namespace FiguresFile
