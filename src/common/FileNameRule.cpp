/*
 * Tests a text for forbidden characters, dot names and length, in that order, and returns the
 * message of the first test that fails.
 */
#include "common/FileNameRule.h"

namespace FileNameRule {

Result<void> check(const QString& text) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : text) {
        if (forbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return Failure(QStringLiteral("\"%1\" cannot be used in a file name.\r\n"
                                          "A file name cannot hold \\ / : * ? \" < > | or "
                                          "control characters.")
                               .arg(text));
    }
    // Trimmed only for this comparison: dots with blanks around them are refused too, while other
    // texts keep their blanks.
    const QString trimmed = text.trimmed();
    if (trimmed == u'.' || trimmed == QStringLiteral(".."))
        return Failure(QStringLiteral("\"%1\" cannot be used as a file name.").arg(text));
    // Most file systems take at most 255 bytes for one name.
    if (text.toUtf8().size() > 240)
        return Failure(QStringLiteral("The text is too long to be used in a file name."));
    return {};
}

} // namespace FileNameRule
