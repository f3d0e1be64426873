#pragma once
// The one result type of engine operations: a value, or the exact English
// error text that the dispatcher forwards to the front end.

#include <expected>
#include <string>

namespace tiberlin {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace tiberlin
