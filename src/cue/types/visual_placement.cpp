#include "cue/types/visual_placement.hpp"

namespace tiberlin::cue {

namespace {
constexpr std::string_view kMainKeyword = "main";
constexpr std::string_view kNoneKeyword = "none";
}  // namespace

VisualOutputTarget VisualOutputTarget::from_text(std::string_view text) {
    if (text == kMainKeyword) return main();
    if (text == kNoneKeyword) return none();
    return output(std::string(text));
}

std::string_view VisualOutputTarget::text() const {
    if (kind_ == Kind::main) return kMainKeyword;
    if (kind_ == Kind::none) return kNoneKeyword;
    return id_;
}

std::optional<std::string> VisualOutputTarget::resolve_output_id() const {
    if (kind_ == Kind::main) return std::string(kMainOutputId);
    if (kind_ == Kind::none) return std::nullopt;
    return id_;
}

}  // namespace tiberlin::cue

namespace tiberlin::json {

Read<cue::VisualOutputTarget> Codec<cue::VisualOutputTarget>::read(Input& in) {
    auto text = json::read<std::string>(in);
    if (!text) return std::unexpected(text.error());
    return cue::VisualOutputTarget::from_text(*text);
}

void Codec<cue::VisualOutputTarget>::write(Writer& w, const cue::VisualOutputTarget& value) { w.string(value.text()); }

}  // namespace tiberlin::json

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::VisualCrop)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::VisualGeometry)
