#pragma once
// The template library's file, written after the engine lock: a library
// edit made while the engine leaves its file writes leaves this to the lock
// holder's AfterUnlock (Engine::leave_file_writes says why).

#include <filesystem>

#include "template/template_record.hpp"

namespace tiberlin::core {

struct TemplateLibraryWrite {
    templates::TemplateLibrary library;
    std::filesystem::path path;

    // A failed write is logged; the change stays in memory.
    void write() const;
};

}  // namespace tiberlin::core
