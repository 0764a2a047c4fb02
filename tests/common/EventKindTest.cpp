#include "common/EventKind.h"

#include "support/QtPrinters.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Every kind goes out under its name and comes back as itself; a name no kind has, or a
// kind's name in another case, is none.
TEST(EventKind, EveryKindHasOneNameThatReadsBackAsIt) {
    ASSERT_EQ(EventKindNames.size(), size_t(EventKind::EventCommandsDropped) + 1);
    QSet<QString> names;
    for (const EventKindName& row : EventKindNames) {
        const QString name = eventKindName(row.kind);
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[a-z]+(-[a-z]+)*$")).match(name).hasMatch());
        EXPECT_EQ(eventKindNamed(name), row.kind);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), qsizetype(EventKindNames.size()));
    for (const char* none : {"", "event", "Line-Failed", "line_failed", "line-failed "})
        EXPECT_EQ(eventKindNamed(QString::fromLatin1(none)), std::nullopt) << none;
}

// The names are what a station's alert rules and event commands match: they stay as they
// were written, the one that does not follow its enumerator's name included.
TEST(EventKind, TheNamesAStationMatchesStayAsTheyWere) {
    const struct {
        EventKind kind;
        const char* name;
    } cases[] = {
        {EventKind::LineFailed, "line-failed"},
        {EventKind::StationProblem, "station-settings"},
        {EventKind::NotConfirmedOff, "not-confirmed-off"},
        {EventKind::EventCommandsDropped, "event-commands-dropped"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eventKindName(c.kind), QString::fromLatin1(c.name));
}

} // namespace
