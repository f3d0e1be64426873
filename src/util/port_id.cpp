#include "util/port_id.hpp"

namespace tiberlin::util {

std::string port_id_words(std::string_view name) {
    std::string words;
    bool in_word = false;
    for (const char c : name) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool digit = c >= '0' && c <= '9';
        // Every byte of a multi-byte UTF-8 character is outside ASCII, so it
        // separates words like any other character that is not kept.
        if (!lower && !upper && !digit) {
            in_word = false;
            continue;
        }
        if (!in_word && !words.empty()) words.push_back('_');
        in_word = true;
        words.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return words;
}

}  // namespace tiberlin::util
