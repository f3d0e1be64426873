#pragma once
// The template library's file, written after the engine lock: a library
// edit made while a `TemplateWritesAfterUnlock` lives on its thread leaves
// its write to it (util/writes_after_unlock.hpp says why).

#include <filesystem>

#include "template/template_record.hpp"
#include "util/writes_after_unlock.hpp"

namespace tiberlin::core {

struct TemplateLibraryWrite {
    templates::TemplateLibrary library;
    std::filesystem::path path;

    // A failed write is logged; the change stays in memory.
    void write() const;
};

using TemplateWritesAfterUnlock = util::WritesAfterUnlock<TemplateLibraryWrite>;

}  // namespace tiberlin::core
