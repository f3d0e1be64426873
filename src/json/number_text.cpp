#include "json/number_text.hpp"

#include <charconv>
#include <cmath>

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

// Layout of a shortest-digit float for JSON: plain within a window around the
// decimal point, scientific outside it; `max_int` and `min_frac` differ between
// 64 and 32 bits.
void layout(std::string& out, const Decimal& d, int max_int, int min_frac) {
    if (d.negative) out.push_back('-');
    const int n = d.length;
    const int kk = d.point;
    const int k = kk - n;
    if (k >= 0 && kk <= max_int) {
        out.append(d.digits, n);
        out.append(static_cast<std::size_t>(k), '0');
        out.append(".0");
    } else if (kk > 0 && kk <= max_int) {
        out.append(d.digits, kk);
        out.push_back('.');
        out.append(d.digits + kk, n - kk);
    } else if (kk > min_frac && kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(d.digits, n);
    } else {
        out.push_back(d.digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(d.digits + 1, n - 1);
        }
        out.push_back('e');
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
        out.append(buf, r.ptr);
    }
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

}  // namespace

void append_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    layout(out, decompose(value), 16, -5);
}

void append_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    layout(out, decompose(value), 13, -6);
}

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

}  // namespace tiberlin::json
