/*
 * Recognises commands by their leading text before handing the bytes on unchanged, so a write that
 * the inner line refuses is counted as well.
 */
#include "soak/CountingLine.h"

#include <QByteArray>

bool CountingLine::write(const QByteArray& bytes) {
    if (bytes.startsWith("CONF:VOLT:DC 10,"))
        ++channel2_;
    for (const char* prefix : {"PC ", "ISET "}) {
        if (bytes.startsWith(prefix)) {
            bool ok = false;
            const double amps = bytes.mid(qstrlen(prefix)).trimmed().toDouble(&ok);
            if (ok && amps > maxCurrent_)
                maxCurrent_ = amps;
        }
    }
    return inner_.write(bytes);
}
