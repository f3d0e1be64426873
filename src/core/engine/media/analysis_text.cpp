#include "core/engine/media/analysis_text.hpp"

#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#include "analysis/audio_asset.hpp"
#include "analysis/result.hpp"
#include "json/codec.hpp"
#include "json/number_text.hpp"
#include "json/sorted_json_writer.hpp"
#include "util/large_pages.hpp"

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

// The levels, lanes and onset curve are millions of numbers for an hour:
// they are written straight from their buckets into room made for them at
// once, the same bytes as the records' writer gives them (members in name
// order, floats widened to 64 bits), without a writer call per value.
class Cursor {
public:
    explicit Cursor(char* at) : at_(at) {}
    char* at() const { return at_; }
    // Texts and characters as they are, whole numbers and floats as numbers.
    template <class... Pieces>
    void put(const Pieces&... pieces) {
        (piece(pieces), ...);
    }

private:
    void piece(std::string_view s) {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }
    void piece(char c) { *at_++ = c; }
    void piece(std::uint64_t v) { at_ = json::write_u64(at_, v); }
    void piece(float v) { at_ = json::write_widened_f32(at_, v); }

public:
    // `text`, a number's text written earlier, with its sign left off:
    // the text of its magnitude. Read before it is written over, so the
    // two may overlap.
    void put_unsigned(std::string_view text) {
        if (!text.empty() && text.front() == '-') text.remove_prefix(1);
        put_again(text);
    }
    // `text`, a number's text written earlier, again.
    void put_again(std::string_view text) {
        char copy[json::kNumberTextMax];
        std::memcpy(copy, text.data(), json::kNumberTextMax);
        std::memcpy(at_, copy, json::kNumberTextMax);
        at_ += text.size();
    }
    // A number, its text kept in `text`.
    template <class Number>
    void put_kept(Number v, std::string_view& text) {
        const char* start = at_;
        piece(v);
        text = std::string_view(start, static_cast<std::size_t>(at_ - start));
    }

private:

    char* at_;
};

// Room for a member name and its punctuation, and for one number.
constexpr std::size_t kNameBytes = 24;
constexpr std::size_t kNumberBytes = json::kNumberTextMax;
// At most this much per bucket: seven (nine) members, each a name and a
// number (a band's name is shorter than a number).
constexpr std::size_t kSummaryBucketBytes = 2 + 7 * (kNameBytes + kNumberBytes);
constexpr std::size_t kBandBucketBytes = 2 + 9 * (kNameBytes + kNumberBytes);
// A level's own members and brackets.
constexpr std::size_t kLevelBytes = 3 * (kNameBytes + kNumberBytes) + 8;

std::uint32_t magnitude_bits(float v) { return std::bit_cast<std::uint32_t>(v) & 0x7fffffffU; }

// A level's buckets follow one another: a bucket starts where the one
// before it ended, whose text is written already.
struct BucketEnd {
    std::uint64_t sample = 0;
    std::string_view text;

    // A bucket's end, kept for the start of the next.
    void put_end(Cursor& c, std::uint64_t end) {
        c.put_kept(end, text);
        sample = end;
    }

    // The start of the next bucket, `start`; its own end is then the one
    // kept.
    void put_start(Cursor& c, std::uint64_t start) const {
        if (!text.empty() && start == sample)
            c.put_again(text);
        else
            c.put(start);
    }
};

void write_bucket(Cursor& c, const analysis::WaveformSummaryBucket& b, BucketEnd& end) {
    const BucketEnd before = end;
    c.put("{\"abs_avg\":", b.abs_avg, ",\"end_sample\":");
    end.put_end(c, b.end_sample);
    c.put(",\"max\":");
    std::string_view max;
    c.put_kept(b.max, max);
    c.put(",\"min\":");
    std::string_view min;
    c.put_kept(b.min, min);
    c.put(",\"peak\":");
    // A level's peak is the larger magnitude of its extremes, whose texts
    // are just written: the text of one without its sign.
    const std::uint32_t peak = std::bit_cast<std::uint32_t>(b.peak);
    if (peak == magnitude_bits(b.max))
        c.put_unsigned(max);
    else if (peak == magnitude_bits(b.min))
        c.put_unsigned(min);
    else
        c.put(b.peak);
    c.put(",\"rms\":", b.rms, ",\"start_sample\":");
    before.put_start(c, b.start_sample);
    c.put('}');
}

std::string_view band_name(analysis::FrequencyBand band) {
    const auto& names = json::Describe<analysis::FrequencyBand>::spellings;
    const auto at = static_cast<std::size_t>(band);
    return at < names.size() ? names[at] : std::string_view();
}

void write_bucket(Cursor& c, const analysis::FrequencyBandBucket& b, BucketEnd& end) {
    const BucketEnd before = end;
    c.put("{\"air\":", b.air, ",\"dominant_band\":\"", band_name(b.dominant_band), "\",\"end_sample\":");
    end.put_end(c, b.end_sample);
    c.put(",\"high\":", b.high, ",\"low\":", b.low, ",\"low_mid\":", b.low_mid, ",\"mid\":", b.mid,
          ",\"start_sample\":");
    before.put_start(c, b.start_sample);
    c.put(",\"sub\":", b.sub, '}');
}

constexpr std::size_t bucket_bytes(const analysis::WaveformLevel&) { return kSummaryBucketBytes; }
constexpr std::size_t bucket_bytes(const analysis::FrequencyBandLevel&) { return kBandBucketBytes; }

template <class Level>
std::size_t levels_bytes(const std::vector<Level>& levels) {
    std::size_t bytes = 2 + json::kNumberTextRoom;
    for (const Level& level : levels) bytes += kLevelBytes + level.buckets.size() * (bucket_bytes(level) + 1);
    return bytes;
}

template <class Level>
void write_levels(Cursor& c, const std::vector<Level>& levels) {
    c.put('[');
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const Level& level = levels[i];
        if (i > 0) c.put(',');
        c.put("{\"bucket_size_samples\":", level.bucket_size_samples, ",\"buckets\":[");
        BucketEnd end;
        for (std::size_t b = 0; b < level.buckets.size(); ++b) {
            if (b > 0) c.put(',');
            write_bucket(c, level.buckets[b], end);
        }
        c.put("],\"level\":", std::uint64_t{level.level}, '}');
    }
    c.put(']');
}

// Writes at most `bytes` at the end of `out` with `write`; the bounds below
// count the room a last number needs past its text.
template <class Write>
void append_written(std::string& out, std::size_t bytes, Write&& write) {
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + bytes, [&](char* data, std::size_t) {
        Cursor c(data + start);
        write(c);
        return static_cast<std::size_t>(c.at() - data);
    });
}

template <class Level>
void append_levels(std::string& out, const std::vector<Level>& levels) {
    append_written(out, levels_bytes(levels), [&](Cursor& c) { write_levels(c, levels); });
}

void append_lanes(std::string& out, const std::vector<analysis::ChannelWaveformLane>& lanes) {
    out.push_back('[');
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const analysis::ChannelWaveformLane& lane = lanes[i];
        if (i > 0) out.push_back(',');
        out.append("{\"index\":");
        json::append_u64(out, lane.index);
        if (lane.label) {
            out.append(",\"label\":");
            json::write_escaped(out, *lane.label);
        }
        out.append(",\"levels\":");
        append_levels(out, lane.levels);
        out.push_back('}');
    }
    out.push_back(']');
}

std::size_t onset_bytes(const analysis::OnsetStrengthCurve& curve) {
    return 2 * kNameBytes + (curve.values.size() + 1) * (kNumberBytes + 1) + 8 + json::kNumberTextRoom;
}

void append_onset(std::string& out, const analysis::OnsetStrengthCurve& curve) {
    append_written(out, onset_bytes(curve), [&](Cursor& c) {
        c.put("{\"frame_rate_hz\":", curve.frame_rate_hz, ",\"values\":[");
        for (std::size_t i = 0; i < curve.values.size(); ++i) {
            if (i > 0) c.put(',');
            c.put(curve.values[i]);
        }
        c.put("]}");
    });
}

std::size_t lanes_bytes(const std::vector<analysis::ChannelWaveformLane>& lanes) {
    std::size_t bytes = 2;
    for (const auto& lane : lanes) bytes += 64 + (lane.label ? lane.label->size() * 6 : 0) + levels_bytes(lane.levels);
    return bytes;
}

// Room for a piece of `bytes`, taken at once: the text is never copied as
// it grows, and pages reserved and never written cost nothing.
void make_room(std::string& text, std::size_t bytes) {
    text.reserve(bytes);
    util::advise_large_pages(text.data(), text.capacity());
}

std::shared_ptr<const AnalysisText> render(const std::optional<std::string>& analysis_id,
                                           const analysis::AudioAnalysisMetadata& metadata,
                                           const std::vector<analysis::WaveformLevel>& waveform,
                                           const std::vector<analysis::FrequencyBandLevel>& frequency,
                                           const std::vector<analysis::ChannelWaveformLane>& lanes,
                                           const std::optional<analysis::OnsetStrengthCurve>& onset,
                                           const std::optional<analysis::AnalysisExtensions>& extensions) {
    g_analysis_renders.fetch_add(1, std::memory_order_relaxed);
    auto text = std::make_shared<AnalysisText>();
    text->analysis_id = analysis_id;
    text->file_size = metadata.file_size;
    text->file_modified_ms = metadata.file_modified_ms;

    std::string lanes_text;
    MemberText lane_members(lanes_text);
    if (!lanes.empty()) {
        make_room(lanes_text, lanes_bytes(lanes) + kNameBytes);
        lane_members.key("channel_waveform_levels");
        append_lanes(lanes_text, lanes);
    }
    if (extensions) lane_members.add("extensions", *extensions);
    text->lanes = std::make_shared<const std::string>(std::move(lanes_text));

    std::string levels_text;
    // The metadata's text is small but for its path (escaped at worst six
    // bytes for one).
    make_room(levels_text, levels_bytes(frequency) + (onset ? onset_bytes(*onset) : 0) + 3 * kNameBytes + 1024 +
                               6 * metadata.file_path.size());
    MemberText level_members(levels_text);
    level_members.key("frequency_levels");
    append_levels(levels_text, frequency);
    level_members.add("metadata", metadata);
    if (onset) {
        level_members.key("onset_curve");
        append_onset(levels_text, *onset);
    }
    text->levels = std::make_shared<const std::string>(std::move(levels_text));

    std::string waveform_text;
    make_room(waveform_text, levels_bytes(waveform) + kNameBytes);
    MemberText(waveform_text).key("waveform_levels");
    append_levels(waveform_text, waveform);
    text->waveform = std::make_shared<const std::string>(std::move(waveform_text));
    return text;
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
    json::SplicedText& params = n.params_json.emplace(std::move(head));
    // The shared pieces are borrowed where they lie, held by the text.
    const auto borrow = [&params](const std::shared_ptr<const std::string>& piece) {
        params.append_borrowed(*piece);
        params.keep(piece);
    };
    borrow(text.lanes);
    params.append(middle);
    borrow(text.levels);
    params.append(tail);
    borrow(text.waveform);
    params.append("},\"type\":\"audio_analysis_complete\"}");
    return n;
}

}  // namespace tiberlin::core
