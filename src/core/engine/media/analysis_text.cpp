#include "core/engine/media/analysis_text.hpp"

#include <string_view>
#include <utility>

#include "analysis/audio_asset.hpp"
#include "analysis/result.hpp"
#include "json/codec.hpp"
#include "json/sorted_json_writer.hpp"

namespace tiberlin::core {

namespace {

std::atomic<std::uint64_t> g_analysis_renders{0};

template <class T>
std::string value_text(const T& value) {
    json::SortedJsonWriter::Lease writer;
    json::Codec<T>::write(*writer, value);
    return writer->take();
}

// Members are appended in name order; a comma goes before every one but the
// first of the object.
class MemberText {
public:
    explicit MemberText(std::string& out, bool has_members = false) : out_(out), has_members_(has_members) {}

    template <class T>
    void add(std::string_view name, const T& value) {
        key(name);
        out_.append(value_text(value));
    }
    // A value that grows with the file, written in place; `expected_bytes`
    // is reserved first so that the text is not copied as it grows (pages
    // reserved and never written cost nothing).
    template <class T>
    void add_large(std::string_view name, const T& value, std::size_t expected_bytes) {
        key(name);
        out_.reserve(out_.size() + expected_bytes);
        json::SortedJsonWriter::Lease writer;
        writer->resume(std::move(out_));
        json::Codec<T>::write(*writer, value);
        out_ = writer->take();
    }
    void key(std::string_view name) {
        if (has_members_) out_.push_back(',');
        has_members_ = true;
        out_.push_back('"');
        out_.append(name);  // names of records: nothing to escape
        out_.append("\":");
    }
    bool has_members() const { return has_members_; }

private:
    std::string& out_;
    bool has_members_;
};

// Rendered bucket text runs to about 200 bytes; a little more is reserved.
constexpr std::size_t kBucketTextBytes = 256;

template <class Levels>
std::size_t level_bytes(const Levels& levels) {
    std::size_t buckets = 0;
    for (const auto& level : levels) buckets += level.buckets.size();
    return buckets * kBucketTextBytes;
}

template <class Lanes>
std::size_t lane_bytes(const Lanes& lanes) {
    std::size_t bytes = 0;
    for (const auto& lane : lanes) bytes += level_bytes(lane.levels);
    return bytes;
}

template <class Levels, class Lanes, class Onset>
std::shared_ptr<const AnalysisText> render(const std::optional<std::string>& analysis_id,
                                           const analysis::AudioAnalysisMetadata& metadata, const Levels& waveform,
                                           const std::vector<analysis::FrequencyBandLevel>& frequency,
                                           const Lanes& lanes, const Onset& onset,
                                           const std::optional<analysis::AnalysisExtensions>& extensions) {
    g_analysis_renders.fetch_add(1, std::memory_order_relaxed);
    auto text = std::make_shared<AnalysisText>();
    text->analysis_id = analysis_id;
    text->file_size = metadata.file_size;
    text->file_modified_ms = metadata.file_modified_ms;

    std::string lanes_text;
    MemberText lane_members(lanes_text);
    if (!lanes.empty()) lane_members.add_large("channel_waveform_levels", lanes, lane_bytes(lanes));
    if (extensions) lane_members.add("extensions", *extensions);
    text->lanes = std::make_shared<const std::string>(std::move(lanes_text));

    std::string levels_text;
    MemberText level_members(levels_text);
    level_members.add_large("frequency_levels", frequency, level_bytes(frequency));
    level_members.add("metadata", metadata);
    if (onset) level_members.add("onset_curve", *onset);
    text->levels = std::make_shared<const std::string>(std::move(levels_text));

    std::string waveform_text;
    MemberText(waveform_text).add_large("waveform_levels", waveform, level_bytes(waveform));
    text->waveform = std::make_shared<const std::string>(std::move(waveform_text));
    return text;
}

std::shared_ptr<const std::string> shared_text(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

std::shared_ptr<const AnalysisText> render_analysis_text(const analysis::AudioAnalysisAsset& asset) {
    // The id a result built from the asset today carries.
    const analysis::AnalysisProvenance provenance = analysis::result::current_provenance(asset, 0);
    const std::string id = analysis::result::compute_analysis_id(
        asset.metadata, asset.generated_at_ms, provenance.result_version, provenance.substrate_version);
    return render(std::optional<std::string>(id), asset.metadata, asset.waveform_levels, asset.frequency_levels,
                  asset.channel_waveform_levels, asset.onset_curve, std::nullopt);
}

std::shared_ptr<const AnalysisText> render_analysis_text(const analysis::AudioAnalysisResult& result) {
    return render(result.analysis_id, result.metadata, result.waveform_levels, result.frequency_levels,
                  result.channel_waveform_levels, result.onset_curve, result.extensions);
}

std::uint64_t analysis_text_renders() { return g_analysis_renders.load(std::memory_order_relaxed); }

EmittedAnalysis::EmittedAnalysis(std::shared_ptr<const AnalysisText> text_,
                                 const analysis::AnalysisProvenance& provenance_)
    : text(std::move(text_)), provenance(provenance_) {}

EmittedAnalysis::EmittedAnalysis(const analysis::AudioAnalysisResult& result)
    : text(render_analysis_text(result)),
      provenance(result.provenance),
      beat_grid(result.beat_grid),
      first_beat(result.first_beat) {}

ipc::JsonRpcNotification analysis_complete_notification(const std::optional<std::string>& cue_id,
                                                        const std::string& file_path, const EmittedAnalysis& analysis) {
    // {"cue_id":…,"file_path":…,"result":{…},"type":"audio_analysis_complete"},
    // every object's members in name order.
    const AnalysisText& text = *analysis.text;
    std::string head = "{";
    MemberText event_members(head);
    event_members.add("cue_id", cue_id);
    event_members.add("file_path", file_path);
    event_members.key("result");
    head.push_back('{');
    MemberText result_members(head);
    if (text.analysis_id) result_members.add("analysis_id", *text.analysis_id);
    if (analysis.beat_grid) result_members.add("beat_grid", *analysis.beat_grid);
    if (!text.lanes->empty() && result_members.has_members()) head.push_back(',');

    // Between the shared pieces: the first-beat suggestion and the provenance.
    const bool before_middle = result_members.has_members() || !text.lanes->empty();
    std::string middle;
    MemberText middle_members(middle, before_middle);
    if (analysis.first_beat) middle_members.add("first_beat", *analysis.first_beat);
    if (middle_members.has_members()) middle.push_back(',');  // the levels piece is never empty

    std::string tail;
    MemberText tail_members(tail, true);
    tail_members.add("provenance", analysis.provenance);
    tail.push_back(',');

    ipc::JsonRpcNotification n;
    n.method = "event";
    n.params_pieces = ipc::TextPieces{{shared_text(std::move(head)), text.lanes, shared_text(std::move(middle)),
                                       text.levels, shared_text(std::move(tail)), text.waveform,
                                       shared_text("},\"type\":\"audio_analysis_complete\"}")}};
    return n;
}

}  // namespace tiberlin::core
