#include "outputs/http/url_check.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace tiberlin::outputs::http {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// One part of a numeric host: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : part) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // stays "too large" without overflowing
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// A host whose last label is a number is an IPv4 address and must parse as one.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

bool valid_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return false;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        auto number = ipv4_number(part);
        if (!number) return false;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return false;
    }
    const unsigned spare_bytes = static_cast<unsigned>(5 - numbers.size());
    return numbers.back() < (std::uint64_t{1} << (8 * spare_bytes));
}

bool valid_domain(std::string_view host) {
    const std::string decoded = percent_decode(host);
    if (util::first_invalid_utf8(decoded) != std::string::npos) return false;

    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) return false;
    std::array<char, 1024> ascii{};
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, decoded.data(), static_cast<int32_t>(decoded.size()),
                                                  ascii.data(), static_cast<int32_t>(ascii.size()), &info, &status);
    uidna_close(idna);
    if (U_FAILURE(status) || length <= 0 || length > static_cast<int32_t>(ascii.size())) return false;
    // Hyphen placement and DNS lengths are not checked by browsers.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return false;

    const std::string_view domain(ascii.data(), static_cast<std::size_t>(length));
    for (const char c : domain) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
        if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return false;
    }
    if (ends_in_number(domain)) return valid_ipv4(domain);
    return true;
}

bool valid_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.back() != ']') return false;
        const std::string literal(host.substr(1, host.size() - 2));
        in6_addr address{};
        return ::inet_pton(AF_INET6, literal.c_str(), &address) == 1;
    }
    return valid_domain(host);
}

bool valid_port(std::string_view port) {
    if (port.empty()) return true;
    std::uint32_t value = 0;
    for (const char c : port) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    return true;
}

// The authority of a special URL other than file: userinfo, host, port.
bool valid_authority(std::string_view authority) {
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        if (authority.empty()) return false;
    }
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    return valid_host(host) && valid_port(port);
}

}  // namespace

std::string url_input(std::string_view url) {
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
    std::string cleaned;
    for (const char c : url) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    return cleaned;
}

std::optional<std::string> absolute_url_scheme(std::string_view url) {
    const std::string input = url_input(url);
    if (input.empty() || !is_alpha(input.front())) return std::nullopt;
    std::size_t colon = 1;
    while (colon < input.size() && input[colon] != ':') {
        const char c = input[colon];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        ++colon;
    }
    if (colon == input.size()) return std::nullopt;

    const std::string scheme = util::ascii_lowered(std::string_view(input).substr(0, colon));
    if (!is_special(scheme) || scheme == "file") return scheme;

    std::string_view rest = std::string_view(input).substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const std::size_t end = rest.find_first_of("/\\?#");
    if (!valid_authority(rest.substr(0, end))) return std::nullopt;
    return scheme;
}

}  // namespace tiberlin::outputs::http
