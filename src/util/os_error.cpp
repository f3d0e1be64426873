#include "util/os_error.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tiberlin::util {

std::string os_error_text(int error) {
    return fmt::format("{} (os error {})", std::system_category().message(error), error);
}

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

}  // namespace tiberlin::util
