// Values that travel to and from the database: DbValue (NULL, integer, double, text,
// date-time), DbDateTime, DbError and the date-time conversions of the database layer.
// Plain values; no thread concerns.
//
// Date-times are the records' form: days since 1899-12-30 on the local wall clock,
// the fraction the time of day (core::NowDateTime). The server's DATETIME columns hold
// the same wall-clock fields; no time-zone conversion happens anywhere.
#pragma once

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace storage {

// A database failure: the connector's or the server's error number and message, or a
// misuse detected here (closed connection, unknown column, value that does not convert).
class DbError : public std::runtime_error
{
public:
    explicit DbError(const std::string &message, unsigned code = 0) : std::runtime_error(message), m_code(code) {}
    unsigned code() const { return m_code; }

private:
    unsigned m_code;
};

// A date-time parameter or cell (days since 1899-12-30, local wall clock).
struct DbDateTime
{
    double value = 0.0;
};

struct DateTimeFields
{
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Calendar fields of a date-time, to the nearest millisecond.
DateTimeFields dateTimeToFields(double dateTime);
double fieldsToDateTime(const DateTimeFields &fields);
// "yyyy-mm-dd hh:nn:ss.zzz", the parameter store's date text.
std::string formatDateTimeMs(double dateTime);
// "yyyy-mm-dd", "yyyy-mm-dd hh:nn", "yyyy-mm-dd hh:nn:ss" or with ".fff" (1 to 6 digits);
// false when the text is none of these.
bool parseDateTime(std::string_view text, double &dateTime);

class DbValue
{
public:
    enum class Kind
    {
        Null,
        Int,
        Double,
        Text,
        DateTime,
    };

    DbValue() = default;
    DbValue(std::nullptr_t) {}
    template <std::integral T> DbValue(T value) : m_value(static_cast<int64_t>(value)) {}
    DbValue(double value) : m_value(value) {}
    DbValue(const char *value) : m_value(std::string(value)) {}
    DbValue(std::string value) : m_value(std::move(value)) {}
    DbValue(std::string_view value) : m_value(std::string(value)) {}
    DbValue(DbDateTime value) : m_value(value) {}

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Conversions; NULL gives 0, 0.0, an empty text or the date-time 0. A text that is
    // no number (or no date-time) throws DbError. Doubles become integers toward zero.
    int64_t toInt64() const;
    int32_t toInt() const;
    double toDouble() const;
    std::string toText() const;
    double toDateTime() const;

    // The stored alternatives, for the binding code.
    const int64_t *intValue() const { return std::get_if<int64_t>(&m_value); }
    const double *doubleValue() const { return std::get_if<double>(&m_value); }
    const std::string *textValue() const { return std::get_if<std::string>(&m_value); }
    const DbDateTime *dateTimeValue() const { return std::get_if<DbDateTime>(&m_value); }

private:
    // An integer, double or date-time as a double; 0.0 for NULL. Not for texts.
    double numberValue() const;

    std::variant<std::monostate, int64_t, double, std::string, DbDateTime> m_value;
};

} // namespace storage
