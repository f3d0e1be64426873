/*
 * Asks through the error-code form of exists, so a path that cannot be examined answers false
 * instead of throwing.
 */
#include "core/engine/publish/file_look_watch.hpp"

#include <system_error>
#include <utility>

namespace tiberlin::core {

FileLookWatch::FileLookWatch()
    : LookWatch([](std::filesystem::path file) {
          std::error_code ec;
          const bool exists = std::filesystem::exists(file, ec);
          return FileLook{std::move(file), exists};
      }) {}

}  // namespace tiberlin::core
