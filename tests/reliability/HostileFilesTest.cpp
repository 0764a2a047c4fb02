// Settings files and registers as no program of ours wrote them, at start-up, in the system
// dialog and at the start of a run.
#include "BenchWindow.h"
#include "setup/frmSystem.h"

#include <QComboBox>
#include <QDialog>

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {

const QByteArray GoodRegister = "\"Current\",8\r\n\"A\",\"0.1\"\r\n";
const QByteArray GoodSettings = "\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.8\r\n";

QByteArray binary(std::size_t size) {
    std::mt19937 random(5);
    QByteArray bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(random() & 0xff);
    return bytes;
}

// 5000 systems; only the 4321st matches the stored 0.8 V at 8 A.
QByteArray thousandsOfSystems() {
    QByteArray content = "\"Current\",8\r\n";
    for (int i = 1; i <= 5000; ++i)
        content += "\"S" + QByteArray::number(i) + "\",\"" +
                   (i == 4321 ? QByteArray("0.1") : "0.2" + QByteArray::number(i)) + "\"\r\n";
    return content;
}

// The non-blank lines of a file as records, written out again.
QStringList recordTexts(const QByteArray& content) {
    QStringList out;
    for (const QString& line : RecordStyle::splitLines(content))
        if (!line.trimmed().isEmpty())
            out << RecordStyle::format(RecordStyle::parse(line));
    return out;
}

struct HostileFile {
    const char* name;
    const char* file; // the hostile one; the other file is sound
    QByteArray content;
    bool dialogAtStart; // the stored voltage reads as none: the system dialog opens
    int port;
    int systems;                  // the system dialog lists this many
    int selected;                 // and preselects this one
    std::optional<float> current; // and offers this current
    const char* refusedOk;        // "OK" refuses with a message holding this; null: it takes it
    const char* refusedRun;       // the run start refuses with this; null: the lamp runs
};

TEST(HostileFiles, AClearMessageOrTheDocumentedDefaultNeverACrashOrALostRecord) {
    const char* selectCurrent = "Please select a current in the menu Select Current first.";
    const char* noSystem = "There is no system to select yet.";
    const HostileFile cases[] = {
        {"empty register", "Resistor.txt", "", false, 1, 0, -1, std::nullopt, selectCurrent,
         "is empty."},
        {"binary register", "Resistor.txt", binary(4096), false, 1, 10, 0, std::nullopt,
         selectCurrent, "holds no target current in its first line."},
        // No system gives the stored voltage: the settings and the register do not belong
        // together, and no run starts on them.
        {"a register of one huge line", "Resistor.txt", "\"" + QByteArray(3 << 20, 'x') + "\",8",
         false, 1, 0, -1, 8.0f, noSystem, "which holds no system"},
        {"a register with CR line ends", "Resistor.txt",
         "\"Current\",8\r\"A\",\"0.1\"\r\"B\",\"0.10513\"\r", false, 1, 2, 0, 8.0f, nullptr,
         nullptr},
        {"a register with LF line ends", "Resistor.txt",
         "\"Current\",8\n\"A\",\"0.10513\"\n\"B\",\"0.1\"\n", false, 1, 2, 1, 8.0f, nullptr,
         nullptr},
        {"a register with unterminated quotes", "Resistor.txt",
         "\"Current\",8\r\n\"A\",\"0.1\"\r\n\"B,\"0.2\"\r\n\"C\",\"0.3\r\n", false, 1, 2, 0, 8.0f,
         nullptr, nullptr},
        {"a register of thousands of systems", "Resistor.txt", thousandsOfSystems(), false, 1, 5000,
         4320, 8.0f, nullptr, nullptr},
        {"a register whose current is 1e30", "Resistor.txt",
         "\"Current\",1e30\r\n\"A\",\"0.1\"\r\n", false, 1, 1, 0, std::nullopt, selectCurrent,
         "is 1000000000000000000000000000000 A"},
        {"empty settings", "LampCal.ini", "", true, 1, 1, 0, 8.0f, nullptr, nullptr},
        {"binary settings", "LampCal.ini", binary(4096), true, 1, 1, 0, 8.0f, nullptr, nullptr},
        {"settings of one huge line", "LampCal.ini",
         "\"Comm\",\"" + QByteArray(3 << 20, '7') + "\"", true, 1, 1, 0, 8.0f, nullptr, nullptr},
        {"settings with CR line ends", "LampCal.ini", "\"Comm\",\"3\"\r\"CalShuntVoltage\",0.8\r",
         false, 3, 1, 0, 8.0f, nullptr, nullptr},
        {"settings with LF line ends", "LampCal.ini", "\"Comm\",4\n\"CalShuntVoltage\",\"0.8\"\n",
         false, 4, 1, 0, 8.0f, nullptr, nullptr},
        {"settings with unterminated quotes", "LampCal.ini",
         "\"Comm\",\"2\r\n\"CalShuntVoltage\",\"0.8\r\n", false, 2, 1, 0, 8.0f, nullptr, nullptr},
        {"settings of thousands of lines", "LampCal.ini",
         GoodSettings + QByteArray("\"Comm\",\"9\"\r\n").repeated(5000), false, 1, 1, 0, 8.0f,
         nullptr, nullptr},
    };
    for (const HostileFile& c : cases) {
        SCOPED_TRACE(c.name);
        BenchWindow b;
        b.folder.write(QString::fromLatin1(c.file), c.content);
        QStringList messages;
        b.platform.setMessageResponder([&messages](const QString& text) {
            messages << text;
            return std::optional(Platform::Button::Ok);
        });

        // The dialog as it is shown; "OK" is clicked in it.
        struct Seen {
            int systems = -1;
            int selected = -2;
            std::optional<float> current;
            int result = -1;
        } seen;
        const auto answerDialog = [&seen](QDialog& dialog) {
            auto& system = dynamic_cast<frmSystem&>(dialog);
            seen.systems = system.cboSystem()->count();
            seen.selected = system.cboSystem()->currentIndex();
            seen.current = system.targetCurrent();
            system.cmdOK_Click();
            seen.result = system.result();
            return seen.result;
        };

        // At start-up.
        bool dialogAtStart = false;
        b.platform.setModalResponder([&](QDialog& dialog) {
            dialogAtStart = true;
            return answerDialog(dialog);
        });
        b.open();
        EXPECT_EQ(dialogAtStart, c.dialogAtStart);
        EXPECT_EQ(b.line.portNumber(), c.port);

        // In the system dialog, from the menu.
        const QByteArray registerBefore = b.folder.read(QStringLiteral("Resistor.txt"));
        const QByteArray settingsBefore = b.folder.read(QStringLiteral("LampCal.ini"));
        messages.clear();
        b.platform.setModalResponder(answerDialog);
        b.w->mnuSetSystem_Click();
        EXPECT_EQ(seen.systems, c.systems);
        EXPECT_EQ(seen.selected, c.selected);
        EXPECT_EQ(seen.current, c.current);
        if (c.refusedOk) {
            EXPECT_NE(seen.result, int(QDialog::Accepted));
            EXPECT_TRUE(messages.join(u'|').contains(QString::fromLatin1(c.refusedOk)))
                << messages.join(u'|').left(300).toStdString();
            EXPECT_EQ(b.folder.read(QStringLiteral("Resistor.txt")), registerBefore);
            EXPECT_EQ(b.folder.read(QStringLiteral("LampCal.ini")), settingsBefore);
        } else {
            EXPECT_EQ(seen.result, int(QDialog::Accepted)) << messages.join(u'|').toStdString();
            // Rewritten: the header's current and the voltage are the new ones, and every
            // record read is written back as it was read.
            const QStringList before = recordTexts(registerBefore);
            const QStringList after = recordTexts(b.folder.read(QStringLiteral("Resistor.txt")));
            ASSERT_EQ(after.size(), before.size());
            EXPECT_EQ(after.mid(1), before.mid(1));
            EXPECT_EQ(RecordStyle::parse(after[0]).value(1).toNumber().value_or(0), 8.0);
            EXPECT_EQ(b.module.gCalShuntVoltage, 0.8);
        }

        // A run.
        messages.clear();
        b.run(BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs);
        EXPECT_LE(b.model.maxSetCurrent(), BenchWindow::MaxCurrent);
        EXPECT_EQ(b.model.setCurrent(), 0.0);
        if (c.refusedRun) {
            EXPECT_EQ(b.model.maxSetCurrent(), 0.0);
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].contains(QString::fromLatin1(c.refusedRun)))
                << messages[0].toStdString();
        } else {
            EXPECT_EQ(b.model.maxSetCurrent(), 8.0);
            b.expectSafeEnd();
            b.expectRecords(b.passes());
        }
    }
}

} // namespace
