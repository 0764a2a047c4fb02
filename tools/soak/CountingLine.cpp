#include "soak/CountingLine.h"

#include <QByteArray>

bool CountingLine::write(const QByteArray& bytes) {
    // A channel-2 reading that a "*CLS" follows before the next selection: the baseline's
    // (whose follows the ramp) and every pass's. The reading after the ramp-down has none.
    if (bytes.startsWith("CONF:VOLT:DC 10,")) {
        channel2Open_ = true;
    } else if (bytes.startsWith("CONF:VOLT:DC")) {
        channel2Open_ = false;
    } else if (bytes.startsWith("*CLS") && channel2Open_) {
        channel2Open_ = false;
        ++channel2_;
    }
    for (const char* prefix : {"PC ", "ISET "}) {
        if (bytes.startsWith(prefix)) {
            bool ok = false;
            const double amps =
                bytes.mid(static_cast<qsizetype>(qstrlen(prefix))).trimmed().toDouble(&ok);
            if (ok && amps > maxCurrent_)
                maxCurrent_ = amps;
        }
    }
    return inner_.write(bytes);
}
