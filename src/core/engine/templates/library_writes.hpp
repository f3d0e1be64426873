#pragma once
// The template library's file, written after the engine lock. The file is
// synced to disk, which can take as long as the disk likes: while a scope
// below lives on a thread, the library edits made on it leave their write to
// the scope instead of writing under the lock, and the request writes it once
// the lock is let go. Without a scope an edit writes at once.

#include <filesystem>
#include <optional>

#include "template/template_record.hpp"

namespace tiberlin::core {

class TemplateWritesAfterUnlock {
public:
    TemplateWritesAfterUnlock();
    // Writes what is still left (a request that failed on its way out).
    ~TemplateWritesAfterUnlock();
    TemplateWritesAfterUnlock(const TemplateWritesAfterUnlock&) = delete;
    TemplateWritesAfterUnlock& operator=(const TemplateWritesAfterUnlock&) = delete;

    // The scope living on this thread, if any.
    static TemplateWritesAfterUnlock* current();
    // The library as the last edit left it; an earlier one left is dropped.
    void leave(templates::TemplateLibrary library, std::filesystem::path path);
    // Writes the library left, if any; a failure is logged, as at once.
    void write();

private:
    struct Write {
        templates::TemplateLibrary library;
        std::filesystem::path path;
    };
    std::optional<Write> left_;
    TemplateWritesAfterUnlock* outer_;
};

}  // namespace tiberlin::core
