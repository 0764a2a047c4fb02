/*
 * Turns event kinds into their outside names and back; both directions rest on the header's one
 * switch, so they agree.
 */
#include "common/EventKind.h"

QString eventKindName(EventKind kind) {
    const std::string_view name = EventKindTable::nameOf(kind);
    if (name.empty())
        return QStringLiteral("event"); // no kind of the enum: a value cast from elsewhere
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

std::optional<EventKind> eventKindNamed(const QString& name) {
    // Letter case counts: "line-back" finds its kind, "Line-Back" none.
    for (const EventKindName& row : EventKindNames)
        if (name == QLatin1StringView(row.name.data(), qsizetype(row.name.size())))
            return row.kind;
    return std::nullopt;
}
