#pragma once

#include <QString>

// The version of the build and the day it was made, as every program and tool shows them
// with --version. The release of a program (Tessaline 3.4, TessalineClassic 3.2) is its
// own; this is the version of the code base and the package it comes from.
namespace BuildVersion {

// "3.4.0": the project's version.
extern const char* const Number;
// "2026-12-14": the build's day, in UTC.
extern const char* const Date;

// What --version prints: "<name> <version>" on the first line, as help2man reads it for
// the manual pages, then the build. A tool's version is the build's.
QString text(const QString& name, const QString& version = QString::fromLatin1(Number));

} // namespace BuildVersion
