#include "instruments/DvmIdentity.h"

#include "instruments/Link.h"
#include "instruments/SerialLine.h"

#include <QList>

namespace DvmIdentity {

QString replyText(const QByteArray& reply) {
    const QList<QByteArray> lines = reply.split('\n');
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QByteArray line = lines[i].trimmed();
        if (!line.isEmpty())
            return QString::fromLatin1(line);
    }
    return {};
}

std::optional<QString> ask(Link& link) {
    SerialLine& line = link.line();
    link.sendAndWait({"SYST:REM", Ending::CrLf}, WaitMs);
    // What waits now is no answer to this question: a dead program's unanswered readings.
    QByteArray reply;
    (void)line.read(&reply); // a line that failed fails the read below too
    link.sendAndWait({"*IDN?", Ending::CrLf}, WaitMs);
    const bool read = line.read(&reply);
    link.wait(WaitMs);
    if (!read)
        return std::nullopt;
    return replyText(reply);
}

bool sameDvm(const QString& runsReply, const QString& reply) {
    if (runsReply.isEmpty())
        return reply.startsWith(QLatin1String(Maker));
    return reply == runsReply;
}

} // namespace DvmIdentity
