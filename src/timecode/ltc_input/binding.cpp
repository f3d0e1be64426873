#include "timecode/ltc_input/binding.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "json/json.hpp"
#include "util/atomic_file.hpp"
#include "util/file_read.hpp"
#include "util/unique_fd.hpp"

namespace tiberlin::timecode::ltc_input {

namespace {

// A binding is a few hundred bytes; anything near this is not one.
constexpr util::FileReadLimits kBindingLimits{.max_bytes = std::uint64_t{1} << 20,
                                              .too_large_text = "LTC binding is too large"};

std::string system_text(int error) { return std::generic_category().message(error); }

}  // namespace

Result<std::filesystem::path> config_path(const std::optional<std::filesystem::path>& config_dir) {
    if (!config_dir) return fail("Lumatrel configuration directory unavailable");
    return *config_dir / kBindingFileName;
}

Result<LtcInputConfig> load_config_at(const std::filesystem::path& path) {
    auto text = util::read_regular_file(path, kBindingLimits);
    if (!text) {
        if (text.error().kind == util::FileReadError::Kind::system && text.error().system_error == ENOENT)
            return LtcInputConfig{};
        return fail(std::move(text.error().message));
    }
    auto file = json::from_text<BindingFile>(*text);
    if (!file) return fail("Invalid LTC binding: " + file.error());
    if (file->schema_version != kBindingSchemaVersion) return fail("Unsupported LTC input binding version");
    return std::move(file->config);
}

Result<void> save_config_at(const std::filesystem::path& path, const LtcInputConfig& config) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return fail("Invalid config path");
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ec.message());

    std::filesystem::path lock_path = path;
    lock_path.replace_extension("lock");
    util::UniqueFd lock(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (lock.get() < 0) return fail(system_text(errno));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return fail("LTC binding is busy: " + system_text(errno));

    // What is there must be a binding of ours, or nothing: anything else is
    // someone's data and stays as it is.
    if (auto existing = load_config_at(path); !existing) return fail(std::move(existing.error()));

    const std::string text = json::to_text(BindingFile{kBindingSchemaVersion, config});
    const util::AtomicWriteOptions options{
        .system_message_only = true,
        .temporary_extension = "tmp",
        .report_directory_sync_failure = false,
        .size_limit = kBindingLimits,
    };
    // The lock goes with its descriptor, once the file is in place.
    return util::write_file_atomic(path, text, options);
}

}  // namespace tiberlin::timecode::ltc_input

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::ltc_input::BindingFile)
