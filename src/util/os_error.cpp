#include "util/os_error.hpp"

#include <fmt/format.h>

#include <system_error>

namespace tiberlin::util {

std::string os_error_text(int error) {
    return fmt::format("{} (os error {})", std::system_category().message(error), error);
}

}  // namespace tiberlin::util
