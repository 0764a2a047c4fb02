// serial-open-probe FOLDER PORT: opens port PORT of program folder FOLDER with the
// program's own serial line and prints "open" or the error the operator would see. The
// permission test runs it as another user.
#include "instruments/QtSerialLine.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: serial-open-probe FOLDER PORT\n");
        return 2;
    }
    QtSerialLine line(QString::fromLocal8Bit(argv[1]));
    if (!line.setPortNumber(QByteArray(argv[2]).toInt()))
        return 2;
    const Result<void> opened = line.open();
    std::puts(opened ? "open" : opened.why().toUtf8().constData());
    return opened ? 0 : 1;
}
