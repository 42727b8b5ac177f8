// DbValue conversions and the date-time helpers of the database layer (days since
// 1899-12-30 to and from calendar fields and texts). Pure functions.
#include "storage/db_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace storage {

namespace {

// Converts between day counts, calendar fields, texts and the kinds a DbValue can hold. Day counts
// are rounded to whole milliseconds, split into day and time of day, and the day is shifted to the
// 1970 epoch for the calendar arithmetic; the way back reverses these steps. The DbValue
// conversions switch on the stored kind, send texts through strict parsers that must consume the
// whole trimmed text, and throw DbError when those refuse. There is no shared state.
constexpr double MS_PER_DAY = 86400000.0;
// days_from_civil(1899, 12, 30): the records' day 0 counted from 1970-01-01.
constexpr int64_t DAY0_FROM_UNIX_EPOCH = -25569;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, which puts the leap day at its end. For 1899-12-30: era 4,
    // yoe 299, doy 304, doe 109511, and 4 * 146097 + 109511 - 719468 = -25569.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 gives
    // era -1 and yoe 399, keeping yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, using the same 400-year eras of 146097 days and years that start
// in March.
void civilFromDays(int64_t z, int &year, int &month, int &day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters on an era's final day:
    // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 9 is December and 10 is January.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year.
    year = static_cast<int>(y + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

std::string_view trimmed(std::string_view text)
{
    // Strips spaces and control characters. The unsigned cast keeps UTF-8 bytes from 0x80 up,
    // which could otherwise compare as negative and be cut off. The result is a view into the
    // caller's text.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

bool parseDouble(std::string_view text, double &value)
{
    text = trimmed(text);
    if (text.empty())
        return false;
    // std::from_chars does not accept a leading plus sign.
    if (text.front() == '+')
        text.remove_prefix(1);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters make it fail, so "12abc" is refused although value already holds 12;
    // value counts only when this returns true.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Cuts toward zero, -2.7 to -2, and gives 0 for NaN. Casting a double outside the integer's range
// is undefined, so values from 9.2e18 outward, just inside the real limits, become the extreme
// instead.
int64_t doubleToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    if (t >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (t <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

// Reads exactly count digits, with no sign or space allowed. On failure value may hold a partial
// number.
bool readDigits(std::string_view text, size_t pos, size_t count, int &value)
{
    if (pos + count > text.size())
        return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

DateTimeFields dateTimeToFields(double dateTime)
{
    // Rounding comes before the split so that a carry reaches all fields: 23:59:59.9996 becomes
    // 00:00:00.000 of the next day, not a second of 60.
    const double totalMs = std::round(dateTime * MS_PER_DAY);
    // Floor keeps the time of day positive before day 0: -0.25 is day -1 plus 64800000 ms, which
    // is 1899-12-29 18:00.
    auto days = static_cast<int64_t>(std::floor(totalMs / MS_PER_DAY));
    auto msOfDay = static_cast<int64_t>(totalMs - static_cast<double>(days) * MS_PER_DAY);
    // Keeps the hour below 24 should floating-point arithmetic leave a full day in the remainder.
    if (msOfDay >= 86400000) {
        ++days;
        msOfDay -= 86400000;
    }
    DateTimeFields f;
    civilFromDays(days + DAY0_FROM_UNIX_EPOCH, f.year, f.month, f.day);
    f.hour = static_cast<int>(msOfDay / 3600000);
    f.minute = static_cast<int>(msOfDay / 60000 % 60);
    f.second = static_cast<int>(msOfDay / 1000 % 60);
    f.millisecond = static_cast<int>(msOfDay % 1000);
    return f;
}

// The time of day is added forward also for days before day 0, matching the floor in
// dateTimeToFields. 2000-01-01 12:00 gives 10957 + 25569 + 0.5 = 36526.5.
double fieldsToDateTime(const DateTimeFields &f)
{
    const int64_t days =
        daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) - DAY0_FROM_UNIX_EPOCH;
    const double ms = ((f.hour * 60.0 + f.minute) * 60.0 + f.second) * 1000.0 + f.millisecond;
    return static_cast<double>(days) + ms / MS_PER_DAY;
}

std::string formatDateTimeMs(double dateTime)
{
    const DateTimeFields f = dateTimeToFields(dateTime);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, f.millisecond);
    return text;
}

bool parseDateTime(std::string_view text, double &dateTime)
{
    text = trimmed(text);
    DateTimeFields f;
    // The length test must come first, as the fixed positions are read right after it. On failure
    // dateTime is left untouched.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !readDigits(text, 0, 4, f.year) ||
        !readDigits(text, 5, 2, f.month) || !readDigits(text, 8, 2, f.day))
        return false;
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31)
        return false;
    // A shorter text keeps the zero time fields that DateTimeFields starts with, so a date alone
    // means midnight.
    if (text.size() > 10) {
        if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || text[13] != ':' ||
            !readDigits(text, 11, 2, f.hour) || !readDigits(text, 14, 2, f.minute))
            return false;
        if (text.size() > 16) {
            if (text.size() < 19 || text[16] != ':' || !readDigits(text, 17, 2, f.second))
                return false;
            if (text.size() > 19) {
                // Position 19 is the dot, so the digits start at 20; a bare dot leaves 0 digits
                // and is refused.
                const size_t digits = text.size() - 20;
                int fraction = 0;
                if (text[19] != '.' || digits < 1 || digits > 6 || !readDigits(text, 20, digits, fraction))
                    return false;
                // Scales the fraction to three digits: ".5" becomes 500, and ".123987" is cut to
                // 123, not rounded.
                for (size_t i = digits; i < 3; ++i)
                    fraction *= 10;
                for (size_t i = 3; i < digits; ++i)
                    fraction /= 10;
                f.millisecond = fraction;
            }
        }
    }
    if (f.hour > 23 || f.minute > 59 || f.second > 59)
        return false;
    dateTime = fieldsToDateTime(f);
    return true;
}

int64_t DbValue::toInt64() const
{
    switch (kind()) {
    case Kind::Null:
        return 0;
    case Kind::Int:
        return *intValue();
    case Kind::Double:
        return doubleToInt64(*doubleValue());
    case Kind::DateTime:
        return doubleToInt64(dateTimeValue()->value);
    case Kind::Text: {
        const std::string_view text = trimmed(*textValue());
        int64_t value = 0;
        // Whole integers are tried first because a double cannot hold all of them exactly beyond
        // 2^53.
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size())
            return value;
        double d = 0.0;
        // Catches what the integer parse refuses: "12.9" gives 12, "1e3" gives 1000, "+5" gives 5,
        // and a number too large for 64 bits ends at the limit. An empty text throws, unlike NULL.
        if (parseDouble(text, d))
            return doubleToInt64(d);
        throw DbError("'" + *textValue() + "' is not a valid integer value");
    }
    }
    return 0;
}

// Values outside 32 bits stop at the limit and do not wrap: 3000000000 gives 2147483647.
int32_t DbValue::toInt() const
{
    const int64_t v = toInt64();
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

double DbValue::toDouble() const
{
    if (const std::string *text = textValue()) {
        double d = 0.0;
        if (parseDouble(*text, d))
            return d;
        throw DbError("'" + *text + "' is not a valid floating point value");
    }
    return numberValue();
}

std::string DbValue::toText() const
{
    switch (kind()) {
    case Kind::Null:
        return std::string();
    case Kind::Int:
        return std::to_string(*intValue());
    case Kind::Double: {
        char text[64];
        // Writes the shortest text that reads back as the same double, independent of the locale.
        // No terminator is written, hence the end pointer.
        const auto result = std::to_chars(text, text + sizeof text, *doubleValue());
        return std::string(text, result.ptr);
    }
    case Kind::DateTime: {
        std::string text = formatDateTimeMs(dateTimeValue()->value);
        // With a four-digit year the seconds end at position 19, so whole seconds come out as
        // "2024-01-02 03:04:05" and others keep their milliseconds.
        if (text.compare(19, 4, ".000") == 0)
            text.resize(19);
        return text;
    }
    case Kind::Text:
        return *textValue();
    }
    return std::string();
}

// Numbers are taken as day counts, so the integer 2 means 1900-01-01. A text has to be in a date
// form; "45000" throws.
double DbValue::toDateTime() const
{
    if (const std::string *text = textValue()) {
        double d = 0.0;
        if (parseDateTime(*text, d))
            return d;
        throw DbError("'" + *text + "' is not a valid date and time");
    }
    return numberValue();
}

double DbValue::numberValue() const
{
    if (const int64_t *i = intValue())
        return static_cast<double>(*i);
    if (const double *d = doubleValue())
        return *d;
    if (const DbDateTime *t = dateTimeValue())
        return t->value;
    return 0.0; // null
}

} // namespace storage
