/*
 * Checks the path of a comma-separated record in both directions: bytes are split into lines, a
 * line is parsed into fields that are text or number, and the fields are formatted and encoded
 * again. Quotes decide the kind on reading and are put back around text on writing, so a rewrite
 * keeps each field's kind.
 */
#include "common/RecordStyle.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordStyle, ReadsFieldsWithTheirKinds) {
    const Record r = RecordStyle::parse(QStringLiteral("\"A, B\",  .8,0.10,\"x\",abc,-1.5E-05"));
    // Stops the test on a wrong count, as the indexes below would run past the end.
    ASSERT_EQ(r.size(), 6);
    EXPECT_FALSE(r[0].isNumber());
    EXPECT_EQ(r[0].text, QStringLiteral("A, B")); // a comma inside quotes stays in the field
    EXPECT_TRUE(r[1].isNumber());                 // blanks before a bare field are skipped
    EXPECT_DOUBLE_EQ(r[1].number, 0.8);           // ".8" reads like "0.8"
    EXPECT_TRUE(r[2].isNumber());
    EXPECT_DOUBLE_EQ(r[2].number, 0.1);
    EXPECT_FALSE(r[3].isNumber());
    EXPECT_FALSE(r[4].isNumber()); // a bare text that is no number stays text
    EXPECT_EQ(r[4].text, QStringLiteral("abc"));
    EXPECT_DOUBLE_EQ(r[5].number, -1.5e-5);
}

TEST(RecordStyle, WritesBackEachFieldInItsKind) {
    // The quoted "0.10" keeps its last zero because it is text; read as a number it would come
    // back as 0.1.
    const QString line = QStringLiteral("\"Current\",8.2,\"A\",\"0.10\",\"B\",0.10513");
    const Record r = RecordStyle::parse(line);
    EXPECT_EQ(RecordStyle::format(r), line);
    EXPECT_EQ(RecordStyle::encodeLine(r), line.toUtf8() + "\r\n");
    // A bare number is written in its plain form: ".8" goes back as 0.8.
    EXPECT_EQ(RecordStyle::format(RecordStyle::parse(QStringLiteral(".8"))), QStringLiteral("0.8"));
}

TEST(RecordStyle, RoundTripsSinglesAndDoubles) {
    const Record r{Field::ofText(QStringLiteral("CalShuntVoltage")), Field::ofSingle(7.9f),
                   Field::ofDouble(0.830527), Field::ofSingle(0.15f * 3)};
    EXPECT_EQ(RecordStyle::format(r), QStringLiteral("\"CalShuntVoltage\",7.9,0.830527,0.45"));
    const Record back = RecordStyle::parse(RecordStyle::format(r));
    // The field holds a double, and 7.9 as a double differs from 7.9f, so it is narrowed before
    // the comparison.
    EXPECT_EQ(static_cast<float>(back[1].number), 7.9f);
    EXPECT_EQ(back[2].number, 0.830527);
}

TEST(RecordStyle, SplitsAnyLineEnd) {
    // CR LF counts as one end, a lone CR or LF as one each. An empty line between two ends is
    // kept, but the last end adds no further line.
    EXPECT_EQ(RecordStyle::splitLines("a\r\nb\nc\rd"), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(RecordStyle::splitLines("a\r\n\r\nb\r\n"), (QStringList{"a", "", "b"}));
    EXPECT_EQ(RecordStyle::splitLines("\"L\xc3\xa4mpe\"\r\n"), QStringList{"\"L\u00e4mpe\""});
    // A lone E4 byte before an "m" is not valid UTF-8, so the line is read as Latin-1 and gives
    // the same text as above.
    EXPECT_EQ(RecordStyle::splitLines("\"L\xe4mpe\"\r\n"),
              QStringList{"\"L\u00e4mpe\""}); // Latin-1
}

TEST(RecordStyle, TellsWhatAQuotedFieldCannotCarry) {
    EXPECT_TRUE(RecordStyle::canCarry(QStringLiteral("L123, spare")));
    EXPECT_TRUE(RecordStyle::canCarry(QStringLiteral("Lämpe")));
    // A quote inside the text would close the field early, and a line feed would split the record
    // in two.
    EXPECT_FALSE(RecordStyle::canCarry(QStringLiteral("a\"b")));
    EXPECT_FALSE(RecordStyle::canCarry(QStringLiteral("a\nb")));
}

} // namespace
