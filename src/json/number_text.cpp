#include "json/number_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tiberlin::json {

namespace {

// Shortest round-trip digits and decimal exponent: value = 0.DIGITS x 10^point.
struct Decimal {
    bool negative = false;
    char digits[32] = {};
    int length = 0;
    int point = 0;  // position of the decimal point relative to the digits
};

template <class F>
Decimal decompose(F value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    Decimal d;
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    int exponent = 0;
    for (; p < res.ptr; ++p) {
        if (*p == 'e') {
            std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exponent);
            break;
        }
        if (*p != '.') d.digits[d.length++] = *p;
    }
    d.point = exponent + 1;
    return d;
}

template <class F>
std::string plain(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    const Decimal d = decompose(value);
    std::string out;
    if (d.negative) out.push_back('-');
    const int n = d.length;
    const int kk = d.point;
    if (kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(d.digits, n);
    } else if (kk >= n) {
        out.append(d.digits, n);
        out.append(static_cast<std::size_t>(kk - n), '0');
    } else {
        out.append(d.digits, kk);
        out.push_back('.');
        out.append(d.digits + kk, n - kk);
    }
    return out;
}

template <class F>
std::string debug(F value, std::string (*number_text)(F)) {
    if (!std::isfinite(value)) return plain(value);
    // Small magnitudes switch to an exponent earlier than JSON number text
    // does (2.5e-5, not 0.000025); from 1e-4 upwards the layouts agree.
    if (value != 0 && std::fabs(value) < F(1e-4)) {
        std::array<char, 32> buf{};
        const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific).ptr;
        std::string text(buf.data(), end);
        // "2.5e-05" -> "2.5e-5": the exponent is always negative here.
        const auto e = text.find("e-");
        const auto digits = text.find_first_not_of('0', e + 2);
        return text.substr(0, e + 2) + text.substr(digits);
    }
    return number_text(value);
}

}  // namespace

std::string format_f64(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

std::string format_f32(float value) {
    std::string out;
    append_f32(out, value);
    return out;
}

std::string plain_decimal(double value) { return plain(value); }
std::string plain_decimal(float value) { return plain(value); }

std::string debug_decimal(double value) { return debug(value, format_f64); }
std::string debug_decimal(float value) { return debug(value, format_f32); }

std::string float_for_message(double value) {
    std::string text = plain(value);
    if (std::isfinite(value) && text.find('.') == std::string::npos) text.append(".0");
    return text;
}

void append_u64(std::string& out, std::uint64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

namespace {

// Layout of a shortest-digit float for JSON: plain within a window around the
// decimal point, scientific outside it; `max_int` and `min_frac` differ between
// 64 and 32 bits. Digits and zeros are copied in blocks of their longest run,
// not of their length (a call of its own would cost more than the copy):
// `digits` holds 32 characters, and the room past the text is written over.
char* layout(char* out, bool negative, const char* digits, int n, int kk, int max_int = 16, int min_frac = -5) {
    if (negative) *out++ = '-';
    const int k = kk - n;
    if (k >= 0 && kk <= max_int) {
        std::memcpy(out, digits, 17);
        out += n;
        std::memset(out, '0', 16);
        out += k;
        *out++ = '.';
        *out++ = '0';
    } else if (kk > 0 && kk <= max_int) {
        std::memcpy(out, digits, 16);
        out += kk;
        *out++ = '.';
        std::memcpy(out, digits + kk, 16);
        out += n - kk;
    } else if (kk > min_frac && kk <= 0) {
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', 8);
        out += -kk;
        std::memcpy(out, digits, 17);
        out += n;
    } else {
        *out++ = digits[0];
        if (n > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, 16);
            out += n - 1;
        }
        *out++ = 'e';
        out = std::to_chars(out, out + 8, kk - 1).ptr;
    }
    return out;
}

// Non-finite values and zeros, as every float is written; null when `value`
// is none of them.
char* write_special(char* out, double value) {
    const auto put = [&](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    };
    if (!std::isfinite(value)) return put("null");
    if (value == 0) return put(std::signbit(value) ? "-0.0" : "0.0");
    return nullptr;
}

__extension__ typedef unsigned __int128 u128;

// 10^k for k below N, in U.
template <class U, std::size_t N>
constexpr std::array<U, N> powers_of_ten() {
    std::array<U, N> powers{};
    powers[0] = 1;
    for (std::size_t k = 1; k < N; ++k) powers[k] = powers[k - 1] * 10;
    return powers;
}

constexpr auto kPow10 = powers_of_ten<std::uint64_t, 18>();

// Eight decimal digits of `v` (below 10^8) as text in a word, leading
// zeros kept, the first digit the lowest byte: the two halves of four digits
// side by side in the word, then their pairs, then their digits, each split
// with a multiply and a shift.
std::uint64_t eight_digits(std::uint32_t v) {
    const std::uint64_t high = v / 10000U;
    const std::uint64_t low = v % 10000U;
    const std::uint64_t fours = high | (low << 32);
    // The quotient by 100 of each half (x * 10486 >> 20 is x / 100 below 10^4).
    const std::uint64_t hundreds = ((fours * 10486U) >> 20) & ((std::uint64_t{0x7f} << 32) | 0x7fU);
    const std::uint64_t pairs = ((fours - 100U * hundreds) << 16) | hundreds;
    // The quotient by 10 of each pair (x * 103 >> 10 is x / 10 below 100).
    const std::uint64_t tens = ((pairs * 103U) >> 10) & 0x000f000f000f000fULL;
    return (tens | ((pairs - 10U * tens) << 8)) | 0x3030303030303030ULL;
}

// 10^k for k up to 38, the most an unsigned 128-bit integer holds.
constexpr auto kPow10Wide = powers_of_ten<u128, 39>();

// The whole part of 10^k / 2^30 (never a whole number below k = 30): the
// reach of a widened float's interval in units of its own last bit at the
// 17th digit, for k while it fits 64 bits, and for values of at most
// kMostShortBits bits past the point, whose distances do too.
constexpr std::size_t kShortReaches = 28;
constexpr int kMostShortBits = 59;
constexpr std::array<std::uint64_t, kShortReaches> short_reaches() {
    std::array<std::uint64_t, kShortReaches> reaches{};
    for (std::size_t k = 0; k < kShortReaches; ++k) reaches[k] = static_cast<std::uint64_t>((kPow10Wide[k] - 1) >> 30);
    return reaches;
}
constexpr auto kReachInValueUnits = short_reaches();

// Up to 17 digits as text, held in words rather than written at once, so
// that they are stored straight where the text puts them: the first digit,
// then two runs of eight (the text's first character is a word's lowest
// byte).
struct WidenedDigits {
    char first = '0';
    std::uint64_t middle = 0;
    std::uint64_t last = 0;
    int length = 0;
    int point = 0;

    // Writes all 17 (the ones past `length` are zeros).
    void put(char* out) const {
        *out = first;
        std::memcpy(out + 1, &middle, sizeof middle);
        std::memcpy(out + 9, &last, sizeof last);
    }
};

// The shortest digits that read back to the double `value` (a positive
// float widened) holds, as to_chars finds them: value = 0.DIGITS x 10^point.
// A widened float carries 29 zero bits below its own, so the double's
// rounding interval is a fixed, tiny fraction of it; scaled to 17 digits it
// spans about one to eleven units of the last, and the search is over the
// few multiples of ten within that. False where this does not apply (the
// float is not normal, a power of two, outside 1e-14 to 2^24, or a tie
// decides): the general search answers then.
bool widened_float_digits(float value, WidenedDigits& digits) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value) & 0x7fffffffU;
    const std::uint32_t biased = bits >> 23;
    const std::uint32_t fraction = bits & 0x7fffffU;
    // A power of two has a narrower interval below it than above.
    if (biased == 0 || biased == 255 || fraction == 0) return false;
    const std::uint64_t m = (std::uint64_t{1} << 23) | fraction;
    const int e = static_cast<int>(biased) - 150;  // value = m * 2^e
    if (e > 0) return false;
    const int q = -e;
    // 10^k scales the value to 17 digits; from floor(log2(value)) the first
    // guess is right or one too large. Both are tried, so that the choice
    // costs no branch.
    int k = 16 - (((e + 23) * 78913) >> 18);
    if (k < 1 || k > 30 || q > 90) return false;
    const u128 guessed = u128(m) * kPow10Wide[k];  // the value x 10^k x 2^q
    const u128 smaller = u128(m) * kPow10Wide[k - 1];
    const bool too_large = (guessed >> q) >= kPow10[17];
    const u128 scaled = too_large ? smaller : guessed;
    k -= too_large ? 1 : 0;
    const u128 whole = scaled >> q;
    if (whole < kPow10[16]) return false;
    const auto x = static_cast<std::uint64_t>(whole);
    // Fewer digits while a multiple of 10^j lies within the interval (a
    // multiple of 10^j is one of 10^(j-1) too, and the nearer of the two
    // around x is within when any is): the nearer of the two within, when
    // any is. A bound or a tie that would decide is left to the general
    // search. Tens and hundreds every time, without a branch on the digits;
    // thousands and more, found far less often, only where a hundred was.
    std::uint64_t chosen = x;
    bool declined = false;
    const auto fewer_digits = [&](auto&& nearer) __attribute__((always_inline)) {
        nearer(x % 10, 10);
        if (nearer(x % 100, 100)) {
            for (int j = 3; j <= 16; ++j)
                if (!nearer(x % kPow10[j], kPow10[j])) break;
        }
    };
    if (q >= 1 && q <= kMostShortBits && k < static_cast<int>(kReachInValueUnits.size())) {
        // Most levels: distances in units of 2^-q of the last digit (the
        // value's own last bit), all below 15 x 2^q, which fits 64 bits. The
        // interval's reach, 10^k units of 2^-(q + 30), is no whole number of
        // these and is never met exactly: a distance is within when it is at
        // most the reach's whole part.
        const std::uint64_t past = static_cast<std::uint64_t>(scaled) & ((std::uint64_t{1} << q) - 1);
        const std::uint64_t reach = kReachInValueUnits[static_cast<std::size_t>(k)];
        // 17 digits: the nearest, a tie to the even.
        const std::uint64_t half = std::uint64_t{1} << (q - 1);
        chosen = x + ((past > half) | ((past == half) & ((x & 1) != 0)));
        fewer_digits([&](std::uint64_t r, std::uint64_t step) __attribute__((always_inline)) {
            const std::uint64_t rest = step - r;
            // A multiple 13 units or more away is never within: its distance
            // is taken as 13 or 14 units.
            const std::uint64_t down = (std::min<std::uint64_t>(r, 13) << q) + past;
            const std::uint64_t up = (std::min<std::uint64_t>(rest, 14) << q) - past;
            const bool has_down = down <= reach;
            const bool has_up = up <= reach;
            // Bitwise, not short-circuit: the outcomes follow the digits, and
            // branches on them would be mispredicted half the time.
            declined |= has_down & has_up & (down == up);
            const std::uint64_t within = has_down & (!has_up | (down < up)) ? x - r : x + rest;
            chosen = has_down | has_up ? within : chosen;
            return has_down | has_up;
        });
    } else {
        // Distances in units of 2^-(q + 30) of the last digit: the interval
        // reaches 10^k of them either side, which is less than 12 units.
        const int shift = q + 30;
        const u128 below = (scaled & ((u128(1) << q) - 1)) << 30;  // the value's part past x
        const u128 reach = kPow10Wide[k];
        // 17 digits: the nearest, a tie to the even.
        const u128 half = u128(1) << (shift - 1);
        chosen = x + ((below > half) | ((below == half) & ((x & 1) != 0)));
        fewer_digits([&](std::uint64_t r, std::uint64_t step) __attribute__((always_inline)) {
            const std::uint64_t rest = step - r;
            // Taken as 13 or 14 units at most, which keeps it in 128 bits.
            const u128 down = (u128(std::min<std::uint64_t>(r, 13)) << shift) + below;
            const u128 up = (u128(std::min<std::uint64_t>(rest, 14)) << shift) - below;
            const bool has_down = down < reach;
            const bool has_up = up < reach;
            declined |= (down == reach) | (up == reach) | (has_down & has_up & (down == up));
            const std::uint64_t within = has_down & (!has_up | (down < up)) ? x - r : x + rest;
            chosen = has_down | has_up ? within : chosen;
            return has_down | has_up;
        });
    }
    if (declined) return false;
    int at = 17 - k;
    if (chosen >= kPow10[17]) {
        chosen /= 10;
        ++at;
    }
    // 17 digits, the first alone, then two runs of eight.
    digits.first = static_cast<char>('0' + chosen / kPow10[16]);
    const std::uint64_t rest = chosen % kPow10[16];
    digits.middle = eight_digits(static_cast<std::uint32_t>(rest / 100000000U));
    digits.last = eight_digits(static_cast<std::uint32_t>(rest % 100000000U));
    // Trailing zeros dropped: the last digit other than '0' is the highest
    // byte of a run that differs from eight zeros (the first digit is never 0).
    constexpr std::uint64_t kZeros = 0x3030303030303030ULL;
    const auto last_digit_of_run = [](std::uint64_t run, int first) {
        run ^= kZeros;
        return run == 0 ? 0 : first + 8 - std::countl_zero(run) / 8;
    };
    int n = last_digit_of_run(digits.last, 9);
    if (n == 0) n = last_digit_of_run(digits.middle, 1);
    digits.length = n == 0 ? 1 : n;
    digits.point = at;
    return true;
}

}  // namespace

char* write_f64(char* out, double value) {
    if (char* end = write_special(out, value)) return end;
    const Decimal d = decompose(value);
    return layout(out, d.negative, d.digits, d.length, d.point);
}

void append_f64(std::string& out, double value) {
    char text[kNumberTextRoom];
    out.append(text, write_f64(text, value));
}

void append_f32(std::string& out, float value) {
    char text[kNumberTextRoom];
    char* end = write_special(text, static_cast<double>(value));
    if (end == nullptr) {
        const Decimal d = decompose(value);
        end = layout(text, d.negative, d.digits, d.length, d.point, 13, -6);
    }
    out.append(text, end);
}

namespace {

// The texts of the widened powers of two by their float exponent: the
// search leaves them to the general one, and 1.0, the loudest band of
// every frequency bucket, is among the commonest numbers of a result.
struct PowerOfTwoTexts {
    std::array<std::array<char, kNumberTextMax>, 256> text{};
    std::array<std::uint8_t, 256> length{};
};

const PowerOfTwoTexts& power_of_two_texts() {
    static const PowerOfTwoTexts texts = [] {
        PowerOfTwoTexts t;
        for (int biased = 1; biased < 255; ++biased) {
            char buf[kNumberTextRoom];
            const char* end = write_f64(buf, std::ldexp(1.0, biased - 127));
            const auto n = static_cast<std::size_t>(end - buf);
            std::memcpy(t.text[static_cast<std::size_t>(biased)].data(), buf, n);
            t.length[static_cast<std::size_t>(biased)] = static_cast<std::uint8_t>(n);
        }
        return t;
    }();
    return texts;
}

}  // namespace

char* write_widened_f32(char* out, float value) {
    if (char* end = write_special(out, static_cast<double>(value))) return end;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    if ((bits & 0x7fffffU) == 0) {
        // Normal: zeros and infinities were written above.
        const std::size_t biased = (bits >> 23) & 0xffU;
        const PowerOfTwoTexts& powers = power_of_two_texts();
        if ((bits >> 31) != 0) *out++ = '-';
        std::memcpy(out, powers.text[biased].data(), kNumberTextMax);
        return out + powers.length[biased];
    }
    WidenedDigits digits;
    if (!widened_float_digits(value, digits)) return write_f64(out, static_cast<double>(value));
    // From 1e-5 up to 1, where most levels lie, the layout's "0." and zeros
    // are written here and the digits stored straight after them: read back
    // from a buffer of their own, they would wait for the stores that wrote
    // them there.
    if (digits.point > -5 && digits.point <= 0) {
        if (std::signbit(value)) *out++ = '-';
        std::memcpy(out, "0.000000", 8);
        out += 2 - digits.point;
        digits.put(out);
        return out + digits.length;
    }
    char text[32] = {};
    digits.put(text);
    return layout(out, std::signbit(value), text, digits.length, digits.point);
}

char* write_u64(char* out, std::uint64_t value) { return std::to_chars(out, out + kNumberTextMax, value).ptr; }

}  // namespace tiberlin::json
