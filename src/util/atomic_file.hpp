#pragma once

// Replacing a file so that a crash or a failed write never leaves it
// half-written: the content goes to "<name>.tmp" beside the target, is
// flushed to disk, and is renamed over the target; then the directory is
// flushed so the rename itself survives a power cut. On any failure before
// the rename the temporary file is removed and the old target is untouched.
//
// Two writers of the same target at once share the temporary name; callers
// serialise writes of one file.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tiberlin::util {

// On failure the text names the path concerned and the system's reason.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content);

// The steps of an atomic write, in order.
enum class AtomicWriteStep { CreateTemp, Write, SyncFile, Rename, SyncDirectory };

// Test seam: asked before each step; a non-zero errno value makes that step
// fail with that error. A failed Write has written the first half of the
// content, as a full disk would leave it.
using AtomicWriteFault = std::function<int(AtomicWriteStep)>;

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content,
                                                   const AtomicWriteFault& fault);

}  // namespace tiberlin::util
