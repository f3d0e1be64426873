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
// Only a regular file is ever replaced: a target that is (or whose link
// chain ends at) a folder, FIFO, socket or device is refused, naming the
// path, as renaming over it would destroy the node. Content larger than the
// size limit its reader holds files of this kind to is refused before
// anything is written, so that no file is written that can never be read.
//
// Two writers of the same target at once share the temporary name; callers
// serialise writes of one file.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/file_read.hpp"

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
    // Not empty: the temporary file's path, beside the target (for a caller
    // whose usual name is held by something it must not write through).
    std::filesystem::path temporary_file{};
    // Whether a failed flush of the directory after the rename fails the
    // write; the complete new content is in place either way.
    bool report_directory_sync_failure = true;
    // Whether a failed flush of the temporary file fails the write.
    bool report_file_sync_failure = true;
    // Not empty: once the temporary file is complete, an existing target is
    // hard-linked (or, where links are not possible, copied) to this path,
    // replacing what was there, before the temporary file is renamed over
    // the target; so the former content survives as the generation before
    // it, and the target's name holds a complete file at every instant. A
    // failed rotation leaves the target untouched.
    std::filesystem::path rotate_previous_to{};
    // The size limit of the file's kind, the one its reader holds it to; its
    // text names the kind in the refusal "{too_large_text}: {path}".
    FileReadLimits size_limit{};
    // Set: a failure answers this text, made from the failed step and the
    // system's message (with its number when os_error_code is set).
    std::function<std::string(AtomicWriteStep, std::string_view)> failure_text{};
    AtomicWriteFault fault{};
};

// On failure (with the default options) the text names the path concerned
// and the system's reason.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                                                   const AtomicWriteOptions& options = {});

// The last steps of a write for a file already complete beside its target
// (a temporary file an interrupted write left): flushes `source`, keeps the
// target's content under `rotate_previous_to` as the rotation above does
// (nothing kept when it is empty), renames `source` over `target` and
// flushes the folder. Non-files in the way are refused as above.
std::expected<void, std::string> move_file_into_place(const std::filesystem::path& source,
                                                      const std::filesystem::path& target,
                                                      const std::filesystem::path& rotate_previous_to = {});

// Flushes the folder's entries to disk, so that a rename or a deletion in it
// survives a power cut; the error names the folder.
std::expected<void, std::string> sync_directory(const std::filesystem::path& dir);

// Writes all of `content` to `fd`, again after an interrupted write: 0, or
// the errno value of the failed write.
int write_all(int fd, std::string_view content) noexcept;

}  // namespace tiberlin::util
