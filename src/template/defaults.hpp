#pragma once
// The built-in library a new user finds: six property presets.

#include "template/template_record.hpp"

namespace tiberlin::templates {

// Made afresh on every call: new ids, one timestamp shared by all six.
TemplateLibrary create_default_templates(const util::Clock& clock, util::IdSource& ids);

}  // namespace tiberlin::templates
