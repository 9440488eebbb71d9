/*
 * Turns floats, doubles and UTC times into text in a buffer the caller supplies, and measures
 * UTF-8 sequences for the string writer. The two float functions share one template, which takes
 * digits and exponent from std::to_chars and lays them out again. The time function writes its
 * fields through small helpers that each return the advanced write pointer. The text is not
 * null-terminated, so the caller relies on the returned length and must provide the room named by
 * the header's constants.
 */
#include "json/writer.hpp"

#include <cstring>

namespace vez::json {

namespace {

template <typename Float>
std::size_t format_shortest(Float value, char* buf) {
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
    char sci[kMaxFloatChars];
    // The value must be finite: the scan for 'e' below relies on an exponent being there.
    const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<std::size_t>(result.ptr - sci));

    std::size_t pos = 0;
    char* out = buf;
    if (text[pos] == '-') {
        *out++ = '-';
        ++pos;
    }
    // The exponent is the last few characters: e, a sign and two or three digits.
    std::size_t e_at = text.size() - 1;
    while (text[e_at] != 'e') --e_at;
    // The shortest form of a double has at most 17 significant digits, so 24 is enough.
    char digits[24];
    std::size_t ndigits = 0;
    for (std::size_t i = pos; i < e_at; ++i) {
        if (text[i] != '.') digits[ndigits++] = text[i];
    }
    // Zero arrives as "0e+00", which gives the digit 0 and exponent 0 and comes out as "0.0";
    // negative zero keeps its sign.
    int exponent = 0;
    for (std::size_t i = e_at + 2; i < text.size(); ++i) exponent = exponent * 10 + (text[i] - '0');
    if (text[e_at + 1] == '-') exponent = -exponent;

    if (exponent >= -6 && exponent <= 12) {
        if (exponent < 0) {
            *out++ = '0';
            *out++ = '.';
            // One zero for each place between the point and the first digit: 1.5e-04 writes three
            // and gives 0.00015.
            for (int z = -1; z > exponent; --z) *out++ = '0';
            std::memcpy(out, digits, ndigits);
            out += ndigits;
        } else {
            const auto int_digits = static_cast<std::size_t>(exponent) + 1;
            // Places beyond the known digits are filled with zeros: 1.5e+03 has digits "15" and
            // four integer places, so it becomes 1500.0.
            for (std::size_t i = 0; i < int_digits; ++i) *out++ = i < ndigits ? digits[i] : '0';
            *out++ = '.';
            if (ndigits > int_digits) {
                std::memcpy(out, digits + int_digits, ndigits - int_digits);
                out += ndigits - int_digits;
            } else {
                *out++ = '0';
            }
        }
    } else {
        *out++ = digits[0];
        if (ndigits > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, ndigits - 1);
            out += ndigits - 1;
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        // The exponent is written without leading zeros, so 1e-07 becomes 1e-7.
        out = std::to_chars(out, buf + kMaxFloatChars, exponent < 0 ? -exponent : exponent).ptr;
    }
    return static_cast<std::size_t>(out - buf);
}

}  // namespace

std::size_t format_f32(float value, char* buf) { return format_shortest(value, buf); }
std::size_t format_f64(double value, char* buf) { return format_shortest(value, buf); }

namespace {

// The value must be below 100, or the first character is no digit.
char* two_digits(char* out, unsigned value) {
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

char* padded(char* out, long long value, int width) {
    // The number goes to a scratch buffer first because its length decides how many zeros precede
    // it. The value must not be negative, or the zeros would come before the sign.
    char tmp[24];
    const auto end = std::to_chars(tmp, tmp + sizeof tmp, value).ptr;
    for (auto len = end - tmp; len < width; ++len) *out++ = '0';
    std::memcpy(out, tmp, static_cast<std::size_t>(end - tmp));
    return out + (end - tmp);
}

}  // namespace

std::size_t format_utc_time(UtcNanos time, char* buf) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one
    // nanosecond before the epoch is 23:59:59.999999999 on the previous day.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> clock{time - day};

    char* out = buf;
    const int y = static_cast<int>(date.year());
    if (y >= 0 && y <= 9999) {
        out = padded(out, y, 4);
    } else {
        *out++ = y < 0 ? '-' : '+';
        out = padded(out, y < 0 ? -static_cast<long long>(y) : y, 4);
    }
    *out++ = '-';
    out = two_digits(out, static_cast<unsigned>(date.month()));
    *out++ = '-';
    out = two_digits(out, static_cast<unsigned>(date.day()));
    *out++ = 'T';
    out = two_digits(out, static_cast<unsigned>(clock.hours().count()));
    *out++ = ':';
    out = two_digits(out, static_cast<unsigned>(clock.minutes().count()));
    *out++ = ':';
    out = two_digits(out, static_cast<unsigned>(clock.seconds().count()));

    const auto nanos = clock.subseconds().count();
    if (nanos != 0) {
        *out++ = '.';
        // The coarsest unit that loses nothing is chosen: 250,000,000 ns gives .250 and 1,500,000
        // ns gives .001500.
        if (nanos % 1'000'000 == 0) {
            out = padded(out, nanos / 1'000'000, 3);
        } else if (nanos % 1'000 == 0) {
            out = padded(out, nanos / 1'000, 6);
        } else {
            out = padded(out, nanos, 9);
        }
    }
    *out++ = 'Z';
    return static_cast<std::size_t>(out - buf);
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    // Past the end this reads 0, which fails every continuation and range test below, so a cut-off
    // sequence yields 0.
    const auto at = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    const auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    const unsigned lead = at(0);
    if (lead >= 0xC2 && lead <= 0xDF) return cont(at(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The second byte's range is narrowed after E0 to refuse overlong forms, and after ED to
        // refuse surrogates: ED A0 80 returns 0.
        const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = lead == 0xED ? 0x9F : 0xBF;
        return at(1) >= lo && at(1) <= hi && cont(at(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // Likewise F0 needs at least 90 to exclude overlong forms, and F4 at most 8F to stay
        // within U+10FFFF.
        const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
        return at(1) >= lo && at(1) <= hi && cont(at(2)) && cont(at(3)) ? 4 : 0;
    }
    // ASCII also ends here, so callers must handle bytes below 0x80 before asking.
    return 0;
}

}  // namespace vez::json
