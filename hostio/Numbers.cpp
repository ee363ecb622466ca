/*
 * Parses numbers strictly: the whole text must have the expected form and the result must lie in
 * range. Both readers return an empty string on success and otherwise a message quoting the text,
 * and they write value only on success. Each rules out unwanted forms first and then leaves the
 * conversion to from_chars, which alone would accept more, such as leading zeros or inf.
 */
#include "Numbers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kesi::hostio {

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string range(uint64_t min, uint64_t max) { return std::to_string(min) + " to " + std::to_string(max); }

std::string secondsText(double s) {
    char buf[32];
    // Whole numbers below 1e15 print in full; %g alone would turn 1000000 into 1e+06.
    std::snprintf(buf, sizeof buf, s == std::floor(s) && s < 1e15 ? "%.0f" : "%g", s);
    return buf;
}

bool allDigits(std::string_view s) {
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    // The loop lets an empty string through, so it is refused here.
    return !s.empty();
}

}  // namespace

std::string readWhole(std::string_view text, uint64_t min, uint64_t max, uint64_t& value) {
    const std::string form = quoted(text) + " is not a whole number: expected " + range(min, max) +
                             ", decimal without leading zeros or 0x hexadecimal";
    std::string_view digits = text;
    int base = 10;
    // A bare 0x is too short for this branch and is refused by the next as a leading zero; a
    // single 0 passes both and reads as zero.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        return form;
    }
    // Refuses signs and spaces. A letter passes in decimal too, but from_chars then stops at it
    // and the end test below refuses the text.
    if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits.front()))) return form;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    // The end is tested before the range: 12a stops at the a and has the wrong form, while a
    // number too big for 64 bits is still consumed to its last digit and is reported as out of
    // range.
    if (end != digits.data() + digits.size()) return form;
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && (v < min || v > max)))
        return quoted(text) + " is out of range: expected " + range(min, max);
    if (ec != std::errc()) return form;
    value = v;
    return {};
}

std::string readSeconds(std::string_view text, double max, double& value) {
    const std::string form = quoted(text) + " is not a number of seconds: expected 0 to " + secondsText(max) +
                             " s, decimal such as 2.5, .25 or 2e-3";
    // Digits with an optional fraction, then an optional exponent: the form from_chars
    // takes in its general format, less what it would take besides (inf, nan).
    const std::size_t e = text.find_first_of("eE");
    // Without an exponent e is npos and the mantissa is the whole text. 2.5e-3 splits into 2, 5
    // and -3.
    const std::string_view mantissa = text.substr(0, e);
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // One side of the point may be empty but not both: .25 and 2. pass, a lone point does not. A
    // second point lands in the fraction and fails as a non-digit.
    bool ok = (allDigits(whole) || whole.empty()) && (allDigits(fraction) || fraction.empty()) &&
              (!whole.empty() || !fraction.empty());
    if (ok && e != std::string_view::npos) {
        std::string_view exponent = text.substr(e + 1);
        if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.remove_prefix(1);
        ok = allDigits(exponent);
    }
    if (!ok) return form;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (end != text.data() + text.size()) return form;
    // No lower bound is tested, since the form admits no sign before the mantissa.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && (!std::isfinite(v) || v > max)))
        return quoted(text) + " is out of range: expected 0 to " + secondsText(max) + " s";
    if (ec != std::errc()) return form;
    value = v;
    return {};
}

}  // namespace kesi::hostio
