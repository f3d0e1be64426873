#pragma once
// Replacing a file so that a crash or a failed write never leaves it
// half-written: the content goes to "<name>.tmp" (or the name its caller
// asks for) beside the target, is
// flushed to disk, and is renamed over the target; then the directory is
// flushed so the rename itself survives a power cut. On any failure before
// the rename the old target is untouched.
//
// A target that is a symbolic link (or a chain of them) is written where
// the chain ends: the temporary file and the rename go beside that file, so
// the link stays a link. A temporary name taken by a link, FIFO or device is
// never written through.
//
// Two writers of the same target at once share the temporary name; callers
// serialise writes of one file.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tiberlin::util {

// The steps of an atomic write, in order.
enum class AtomicWriteStep { CreateTemp, Write, SyncFile, Rotate, Rename, SyncDirectory };

// Test seam: asked before each step; a non-zero errno value makes that step
// fail with that error. A failed Write has written the first half of the
// content, as a full disk would leave it.
using AtomicWriteFault = std::function<int(AtomicWriteStep)>;

struct AtomicWriteOptions {
    // A failure before the rename leaves the temporary file as far as it got
    // (the next write truncates it) instead of removing it.
    bool keep_temporary_on_failure = false;
    // A failure answers the system's message alone ("No space left on
    // device") instead of naming the step and the path as well.
    bool system_message_only = false;
    // With system_message_only: the message with the error's number, "Is a
    // directory (os error 21)".
    bool os_error_code = false;
    // Empty: the temporary file is the target's name with ".tmp" appended.
    // Otherwise the target's extension is replaced by this one ("json.tmp":
    // lib.txt -> lib.json.tmp, lib -> lib.json.tmp).
    std::string_view temporary_extension{};
    // Whether a failed flush of the directory after the rename fails the
    // write; the complete new content is in place either way.
    bool report_directory_sync_failure = true;
    // Whether a failed flush of the temporary file fails the write.
    bool report_file_sync_failure = true;
    // Not empty: once the temporary file is complete, an existing target is
    // renamed to this path (replacing what was there) before the temporary
    // file takes the target's place, so the former content survives as the
    // generation before it. A failed rotation leaves the target untouched.
    std::filesystem::path rotate_previous_to{};
    // Set: a failure answers this text, made from the failed step and the
    // system's message (with its number when os_error_code is set).
    std::function<std::string(AtomicWriteStep, std::string_view)> failure_text{};
    AtomicWriteFault fault{};
};

// On failure the text names the path concerned and the system's reason.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view content);

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content,
                                                   const AtomicWriteFault& fault);

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                                                   const AtomicWriteOptions& options);

}  // namespace tiberlin::util
