#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One field of a record: text (written in double quotes) or a bare number.
// A field read from a file keeps its kind so that it is written back the same way.
struct Field {
    enum class Kind { Text, Number };
    // Singles are written with 7 significant digits, doubles with 15.
    enum class Precision { Single, Double };

    Kind kind = Kind::Text;
    QString text; // the text of a text field
    double number = 0.0;
    Precision precision = Precision::Double;

    static Field ofText(const QString& text);
    static Field ofSingle(float value);
    static Field ofDouble(double value);

    bool isNumber() const { return kind == Kind::Number; }
    // The field as a number: its value, or its text read as one; nothing when it is none.
    std::optional<double> toNumber() const;
    // The field as text: a text field's own text, or a number in its written form.
    QString toText() const;
    bool operator==(const Field& other) const = default;
};

using Record = QList<Field>;

namespace RecordStyle {

// Reads one line (without its line end) into fields, each with its kind.
Record parse(const QString& line);
// Writes one record without its line end.
QString format(const Record& record);
// Splits a whole file's text into lines; CR LF, LF alone and CR alone all end a line.
// Blank lines are kept as empty strings so that callers can count line numbers.
QStringList splitLines(const QByteArray& content);
// A record's line as it goes into a file: UTF-8 with CR LF.
QByteArray encodeLine(const Record& record);

// Whether a text can stand in a quoted field: no double quote, no control character.
bool canCarry(const QString& text);

} // namespace RecordStyle
