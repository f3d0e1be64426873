/*
 * Flattens a show snapshot into an ordered list of one-argument OSC messages and packs them into
 * bundles under a byte limit. The packer walks the list once, measures each message before moving
 * it into the current bundle, and opens a new bundle when the next message would cross the limit.
 * Sizes are computed rather than encoded for the argument kinds the feed uses, so the arithmetic
 * here must match the codec's layout.
 */
#include "outputs/osc/feed_bundle.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "cue/semantic.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "showfeed/snapshot.hpp"

namespace tiberlin::outputs::osc {

namespace {

// Millisecond values and counts travel as the low 32 bits of an int.
OscType feed_int(std::uint64_t value) { return OscType::of_int(static_cast<std::int32_t>(static_cast<std::uint32_t>(value))); }

void add_row(std::vector<OscMessage>& out, std::string address, OscType argument) {
    out.push_back(OscMessage{std::move(address), {std::move(argument)}});
}

// Adds at most 14 rows per cue, a number feed_messages relies on for its reserve. Energy, bus and
// tags are left out when absent, and volume and bus are sent for audio cues only.
void add_feed_cue(std::vector<OscMessage>& out, const showfeed::ShowFeedCue& c) {
    const std::string p = fmt::format("/lumatrel/cue/{}", c.id.text);
    add_row(out, p + "/title", OscType::of_string(c.title));
    add_row(out, p + "/status", OscType::of_string(std::string(json::spelling(c.status))));
    add_row(out, p + "/elapsed", feed_int(c.elapsed_ms));
    add_row(out, p + "/remaining", feed_int(c.remaining_ms));
    add_row(out, p + "/duration", feed_int(c.duration_ms));
    if (c.energy) add_row(out, p + "/energy", OscType::of_float(*c.energy));
    if (c.cue_type == cue::CueType::audio) {
        add_row(out, p + "/volume", OscType::of_float(c.volume));
        if (c.audio_bus_id) add_row(out, p + "/bus", OscType::of_string(*c.audio_bus_id));
    }
    if (!c.semantic_tags.empty())
        add_row(out, p + "/semantic_tags", OscType::of_string(cue::tags_text(c.semantic_tags)));
    add_row(out, p + "/category", OscType::of_string(std::string(json::spelling(c.category))));
    add_row(out, p + "/intensity", OscType::of_float(c.intensity_level));
    add_row(out, p + "/is_transition", OscType::of_bool(c.is_transition));
    add_row(out, p + "/is_critical", OscType::of_bool(c.is_critical));
    add_row(out, p + "/continue_mode", OscType::of_string(std::string(json::spelling(c.continue_mode))));
}

// Size of a string with its NUL, rounded up to 4. A length of 3 gives 4, but 4 gives 8, because
// the NUL needs a new group.
constexpr std::size_t feed_padded_size(std::size_t length) { return (length + 4) & ~std::size_t{3}; }

// Bundle marker and time tag.
constexpr std::size_t kFeedBundleOverhead = 16;

}  // namespace

std::vector<OscMessage> feed_messages(const showfeed::ShowFeedSnapshot& snapshot) {
    std::vector<OscMessage> out;
    // The 4 are the lock row and the three summary rows. With an armed cue, a next cue and two
    // current cues this reserves 4 + 1 + 3 + 28 = 36, an upper bound.
    out.reserve(4 + (snapshot.armed_cue_id ? 1 : 0) + (snapshot.next_cue ? 3 : 0) + snapshot.current_cues.size() * 14);
    add_row(out, "/lumatrel/master/locked", OscType::of_bool(snapshot.show_mode_locked));
    if (snapshot.armed_cue_id) add_row(out, "/lumatrel/armed/id", OscType::of_string(*snapshot.armed_cue_id));
    if (snapshot.next_cue) {
        add_row(out, "/lumatrel/next/title", OscType::of_string(snapshot.next_cue->title));
        add_row(out, "/lumatrel/next/id", OscType::of_string(snapshot.next_cue->id.text));
        add_row(out, "/lumatrel/next/duration", feed_int(snapshot.next_cue->duration_ms));
    }
    for (const auto& c : snapshot.current_cues) add_feed_cue(out, c);
    // The summary rows are sent even when the counts are zero.
    add_row(out, "/lumatrel/summary/running", feed_int(snapshot.running_cue_ids.size()));
    add_row(out, "/lumatrel/summary/paused", feed_int(snapshot.paused_cue_ids.size()));
    add_row(out, "/lumatrel/summary/fading", feed_int(snapshot.fading_cue_ids.size()));
    return out;
}

std::size_t encoded_size(const OscMessage& message) {
    // The type-tag string is a comma plus one tag per argument. "/lumatrel/summary/running" with
    // an int takes 28 for the 25-character address, 4 for the tags and 4 for the value: 36 bytes.
    std::size_t size = feed_padded_size(message.address.size()) + feed_padded_size(1 + message.arguments.size());
    for (const auto& argument : message.arguments) {
        const auto& v = argument.value;
        if (std::holds_alternative<std::int32_t>(v) || std::holds_alternative<float>(v)) {
            size += 4;
        } else if (const auto* s = std::get_if<std::string>(&v)) {
            size += feed_padded_size(s->size());
        } else if (std::holds_alternative<bool>(v)) {
            // T and F carry no bytes.
        } else {
            // The feed sends none of the other kinds; measure them the slow way.
            auto bytes = encode_message(message);
            // The encoder's figure covers the whole message, so it replaces the running sum
            // instead of adding to it.
            return bytes ? bytes->size() : size;
        }
    }
    return size;
}

std::vector<OscBundle> feed_bundles(const showfeed::ShowFeedSnapshot& snapshot, std::size_t max_bytes) {
    const OscTime time = osc_time_from_unix_ms(snapshot.timestamp_ms);
    std::vector<OscBundle> bundles;
    // Starting with one bundle keeps back() valid in the loop.
    bundles.push_back(OscBundle{time, {}});
    std::size_t size = kFeedBundleOverhead;
    for (auto& message : feed_messages(snapshot)) {
        // Inside a bundle each element is preceded by its 4-byte size.
        const std::size_t element = 4 + encoded_size(message);
        // With a limit of 100 and elements of 40 bytes, the size goes 16, 56, 96; the third would
        // make 136, so it opens a new bundle. The emptiness test stops an oversized message from
        // leaving an empty bundle before it.
        if (size + element > max_bytes && !bundles.back().content.empty()) {
            bundles.push_back(OscBundle{time, {}});
            size = kFeedBundleOverhead;
        }
        size += element;
        bundles.back().content.emplace_back(std::move(message));
    }
    return bundles;
}

}  // namespace tiberlin::outputs::osc
