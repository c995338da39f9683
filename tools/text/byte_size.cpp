/*
 * Turns typed sizes into byte counts. parse reads the leading digits, then an optional point with
 * fraction digits, then looks up whatever text remains as a unit, ignoring case. take_digits
 * checks each digit for overflow. Every rejection throws std::invalid_argument through reject,
 * which quotes the whole original text. The fraction is scaled by the unit and rounded up before
 * it is added to the whole part, and each multiplication and addition is checked against the
 * 64-bit limit.
 */
#include "tools/text/byte_size.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

struct Unit {
    std::string_view name;
    std::uint64_t multiplier;
};

// An empty name lets a bare number count bytes. Names are lower case because multiplier_of lowers
// the typed unit before comparing.
constexpr std::array kUnits{
    Unit{"", 1},           Unit{"b", 1},
    Unit{"k", 1000},       Unit{"kb", 1000},
    Unit{"m", 1000000},    Unit{"mb", 1000000},
    Unit{"g", 1000000000}, Unit{"gb", 1000000000},
    Unit{"kib", 1ULL << 10}, Unit{"mib", 1ULL << 20}, Unit{"gib", 1ULL << 30},
};

// More fraction digits than this add nothing to a byte count.
constexpr std::size_t kMaxFractionDigits = 9;

[[noreturn]] void reject(std::string_view text, std::string_view why) {
    throw std::invalid_argument("invalid size '" + std::string(text) + "': " + std::string(why));
}

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::uint64_t multiplier_of(std::string_view whole, std::string_view unit) {
    const std::string name = lower(unit);
    for (const Unit& candidate : kUnits) {
        if (candidate.name == name) return candidate.multiplier;
    }
    // reject never returns, so the function needs no return after the loop.
    reject(whole, "unknown unit '" + std::string(unit) + "' (use K, M, G, KiB, MiB or GiB)");
}

// Reads the digits at the front of text into value, and drops them from text.
std::size_t take_digits(std::string_view& text, std::uint64_t& value, std::string_view whole) {
    std::size_t count = 0;
    value = 0;
    while (count < text.size() && std::isdigit(static_cast<unsigned char>(text[count]))) {
        const auto digit = static_cast<std::uint64_t>(text[count] - '0');
        // This checks before value * 10 + digit can wrap. With value 1844674407370955161, digit 5
        // still fits, giving exactly 18446744073709551615, but digit 6 is refused because (max -
        // 6) / 10 is 1844674407370955160.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            reject(whole, "too large");
        }
        value = value * 10 + digit;
        ++count;
    }
    text.remove_prefix(count);
    return count;
}

std::uint64_t power_of_ten(std::size_t exponent) {
    std::uint64_t result = 1;
    for (std::size_t i = 0; i < exponent; ++i) result *= 10;
    return result;
}

}  // namespace

std::uint64_t ByteSize::parse(std::string_view text) {
    std::string_view rest = text;
    std::uint64_t whole_part = 0;
    const std::size_t whole_digits = take_digits(rest, whole_part, text);
    std::uint64_t fraction = 0;
    std::size_t fraction_digits = 0;
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        fraction_digits = take_digits(rest, fraction, text);
        // "1." is refused here rather than read as 1.
        if (fraction_digits == 0) reject(text, "expected digits after the point");
        if (fraction_digits > kMaxFractionDigits) reject(text, "too many digits after the point");
    }
    // ".5" passes because its fraction supplies the digits. "K" alone, or an empty text, has no
    // digits at all and is refused.
    if (whole_digits == 0 && fraction_digits == 0) {
        reject(text, "expected a number of bytes, optionally with a unit (K, M, G, KiB, MiB, GiB)");
    }
    const std::uint64_t multiplier = multiplier_of(text, rest);
    if (whole_part > std::numeric_limits<std::uint64_t>::max() / multiplier) {
        reject(text, "too large");
    }
    // The fraction is below 10^9 and the unit at most 2^30, so this cannot overflow.
    const std::uint64_t scale = power_of_ten(fraction_digits);
    // The fraction's share is rounded up to a whole byte. "1.5K" gives (5 * 1000 + 9) / 10 = 500,
    // so 1500 bytes. "1.0001K" gives (1 * 1000 + 9999) / 10000 = 1, so 1001 bytes.
    const std::uint64_t fraction_bytes = (fraction * multiplier + scale - 1) / scale;
    const std::uint64_t bytes = whole_part * multiplier;
    if (bytes > std::numeric_limits<std::uint64_t>::max() - fraction_bytes) reject(text, "too large");
    return bytes + fraction_bytes;
}
