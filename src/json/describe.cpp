/*
 * Builds a display name by dropping underscores and raising an ASCII lowercase letter at the start
 * or right after one.
 */
#include "json/describe.hpp"

namespace tiberlin::json {

std::string camel_case(std::string_view snake) {
    std::string out;
    out.reserve(snake.size());
    bool upper = true;
    for (const char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out;
}

}  // namespace tiberlin::json
