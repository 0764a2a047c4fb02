/*
 * Checks what SheetCheck says of a run file after the run, in words and as an exit status. SetUp
 * records and completes one run; each test then damages the run file or its sheet and calls verify
 * on the path. The exit status is 0 for an unchanged file, 1 for a changed one and 2 when the
 * sheet cannot be used.
 */
#include "SheetFixture.h"

#include "lamp/RunEvents.h"
#include "record/SheetCheck.h"
#include "support/QtPrinters.h"
#include "support/Succeeded.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

// A run file checked against its sheet after the run: the file as the run left it, and the
// edits someone could make to it afterwards, each found in the first block it touches.

namespace {

// A run of 350 records: lines 2 to 351, hashes at its first record (line 2), at lines 100,
// 200 and 300, and at its end.
class SheetCheckTest : public ::testing::Test {
protected:
    // Builds the run anew for each test, so the damage one test does cannot reach the next. The
    // original bytes are kept because the cases overwrite the file.
    void SetUp() override {
        RunSheet sheet;
        run_.records(350, &sheet);
        ASSERT_TRUE(succeeded(
            sheet.complete({run_.now(), QString::fromLatin1(RunEvents::ByLampOff), true})));
        original_ = run_.file();
    }
    // Where line `n` (from 1) begins.
    qsizetype lineStart(int n) const { return run_.firstLines(n - 1).size(); }

    SheetFixture run_;
    QByteArray original_;
};

TEST_F(SheetCheckTest, NamesTheFirstBlockThatAnEditTouches) {
    const struct {
        const char* edit;
        std::function<QByteArray(QByteArray)> change;
        int exitStatus;
        const char* text;
    } cases[] = {
        {"none", [](QByteArray b) { return b; }, 0, "unchanged since the run"},
        {"a byte in line 150",
         [&](QByteArray b) {
             b[lineStart(150) + 25] = b[lineStart(150) + 25] == '5' ? '6' : '5';
             return b;
         },
         1, "changed after the run: first change between lines 101 and 200"},
        {"a byte in line 320, after the last 100th line",
         [&](QByteArray b) {
             b[lineStart(320) + 2] = '1';
             b[lineStart(320) + 3] = '9';
             return b;
         },
         1, "changed after the run: first change between lines 301 and 351"},
        {"the header",
         [](QByteArray b) { return b.replace("\"Percent Difference\"", "\"PercentDifference\""); },
         1, "changed after the run: first change between lines 1 and 2"},
        {"a line appended",
         [](QByteArray b) {
             // The 351 lines of the run still match, so the block is the added line alone.
             return b + "\"2026/01/05\",\"08:39:00\",\"101.2500\",0.8,\"0.800000\",\"0.0000\"\r\n";
         },
         1, "changed after the run: first change between lines 352 and 352"},
        {"line 50 taken out",
         [&](QByteArray b) { return b.remove(lineStart(50), lineStart(51) - lineStart(50)); }, 1,
         "changed after the run: first change between lines 3 and 100"},
        {"cut after line 250", [&](QByteArray b) { return b.left(lineStart(251)); }, 1,
         "changed after the run: first change between lines 201 and 300"},
        {"its line ends made LF only", [](QByteArray b) { return b.replace("\r\n", "\n"); }, 1,
         "changed after the run: first change between lines 1 and 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        // Each edit starts from the original bytes, so the cases do not add up.
        run_.writeFile(c.change(original_));
        const SheetVerdict v = SheetCheck::verify(run_.runPath());
        EXPECT_EQ(v.text(), c.text);
        EXPECT_EQ(v.exitStatus(), c.exitStatus);
    }
}

TEST_F(SheetCheckTest, WithoutAUsableSheetNothingCanBeVerified) {
    // Read before the file is removed, since the damaged versions below are made from it.
    const QByteArray sheet =
        run_.folder().read(QStringLiteral("Data/") + SheetFixture::Name + ".sheet");
    QFile::remove(run_.sheetPath());
    EXPECT_EQ(SheetCheck::verify(run_.runPath()).text(), "no sheet: cannot be verified");
    EXPECT_EQ(SheetCheck::verify(run_.runPath()).exitStatus(), 2);

    const QByteArray point = "\"line\": 100, \"bytes\": ";
    // Guards the cases below: if the sheet's layout changed, replace() would find nothing and the
    // sheet would go to the check undamaged.
    ASSERT_TRUE(sheet.contains(point));
    const struct {
        const char* damage;
        QByteArray text;
        const char* why;
    } cases[] = {
        {"no sheet at all", "[]", "not a run sheet of this format"},
        {"cut short", sheet.left(sheet.size() / 2), "no JSON: "},
        // Found by fuzzing: a count no whole number can hold was cast all the same.
        {"bytes beyond a whole number",
         QByteArray(sheet).replace(point, point + "6433333333333333333333"),
         "a point of the file holds no line, bytes and SHA-256"},
        {"a line below 0", QByteArray(sheet).replace("\"line\": 100,", "\"line\": -100,"),
         "a point of the file holds no line, bytes and SHA-256"},
    };
    // The reasons are compared by their beginning, because the JSON case goes on with the parser's
    // own message. The closing words are checked separately.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        run_.folder().write(QStringLiteral("Data/") + SheetFixture::Name + ".sheet", c.text);
        const SheetVerdict damaged = SheetCheck::verify(run_.runPath());
        EXPECT_TRUE(damaged.text().startsWith(QStringLiteral("the sheet cannot be read (") +
                                              QString::fromLatin1(c.why)))
            << damaged.text().toStdString();
        EXPECT_TRUE(damaged.text().endsWith("): cannot be verified"));
        EXPECT_EQ(damaged.exitStatus(), 2);
    }
}

TEST_F(SheetCheckTest, ASheetWhosePointsWereEditedDoesNotVouchForTheFile) {
    QByteArray sheet = run_.folder().read(QStringLiteral("Data/") + SheetFixture::Name + ".sheet");
    const Sheet s = run_.onDisk();
    const QByteArray hash = s.milestones[1].sha256;
    QByteArray other = hash;
    // Swaps one hexadecimal digit for another, so the hash keeps its form and the sheet can still
    // be read. The mismatch then shows in the comparison and not as a damaged sheet.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    run_.folder().write(QStringLiteral("Data/") + SheetFixture::Name + ".sheet",
                        sheet.replace(hash, other));
    EXPECT_EQ(SheetCheck::verify(run_.runPath()).text(),
              "changed after the run: first change between lines 101 and 200");
}

} // namespace
