#include "json/sorted_json_writer.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "json/number_text.hpp"
#include "util/large_pages.hpp"
#include "util/thread_owned.hpp"

namespace tiberlin::json {

namespace {

bool plain_name(std::string_view name) {
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

// Whether `a` comes before `b` in byte order. Neighbouring names mostly
// differ in their first byte, which then decides without a full compare.
bool name_before(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a.front() != b.front()) {
        return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
    }
    return a < b;
}

}  // namespace

void SortedJsonWriter::before_value() {
    if (depth_ == 0) return;
    Frame& top = frames_[depth_ - 1];
    // Inside an object the separator came with the key.
    if (top.object) return;
    if (top.has_items) out_.push_back(',');
    top.has_items = true;
}

namespace {

// Past this size a document's buffers grow in huge pages, ahead of need: a
// large first document (a show's whole cue tree, the runs of every cue's
// text) otherwise takes a page fault every 4 KiB, and again for every copy
// as a buffer doubles.
constexpr std::size_t kLargeBytes = std::size_t{1} << 20;

// Eightfold: the start and end of each new buffer that do not fill a whole
// huge page still fault a page at a time, so fewer, larger steps. What is
// never written is never touched.
template <class Container>
void grow_large(Container& items, std::size_t headroom) {
    const std::size_t bytes = items.capacity() * sizeof(*items.data());
    if (bytes < kLargeBytes || items.capacity() - items.size() > headroom) return;
    util::reserve_large(items, items.capacity() * 8);
}

}  // namespace

// Checked as each container opens, which leaves room for anything one value
// writes between checks (a longer one grows the string the usual way).
void SortedJsonWriter::grow_when_large() { grow_large(out_, std::size_t{64} << 10); }

SortedJsonWriter::Frame& SortedJsonWriter::open(bool object) {
    before_value();
    out_.push_back(object ? '{' : '[');
    grow_when_large();
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.object = object;
    frame.has_items = false;
    frame.in_order = true;
    frame.members.clear();
    return frame;
}

void SortedJsonWriter::null() {
    before_value();
    out_.append("null");
}

void SortedJsonWriter::boolean(bool v) {
    before_value();
    out_.append(v ? "true" : "false");
}

void SortedJsonWriter::u64(std::uint64_t v) {
    before_value();
    json::append_u64(out_, v);
}

void SortedJsonWriter::i64(std::int64_t v) {
    before_value();
    json::append_i64(out_, v);
}

void SortedJsonWriter::f64(double v) {
    before_value();
    json::append_f64(out_, v);
}

void SortedJsonWriter::f32(float v) {
    before_value();
    // The widened value's text, found without the general search: a
    // waveform's events carry tens of thousands of these.
    char text[kNumberTextRoom];
    out_.append(text, json::write_widened_f32(text, v));
}

void SortedJsonWriter::string(std::string_view v) {
    before_value();
    json::write_escaped(out_, v);
}

void SortedJsonWriter::written(std::string_view text) {
    before_value();
    out_.append(text);
}

void SortedJsonWriter::spliced(const SplicedText& text) {
    before_value();
    text.for_each_run([&](std::string_view run) { borrow(run); });
}

void SortedJsonWriter::state_text(std::string_view text) {
    before_value();
    borrow(text);
}

void SortedJsonWriter::borrow(std::string_view text) {
    if (borrow_from_ == 0 || text.size() < borrow_from_) {
        grow_when_large();
        out_.append(text);
        return;
    }
    grow_large(borrowed_, 0);
    borrowed_.push_back({out_.size(), text});
    borrowed_bytes_ += text.size();
}

void SortedJsonWriter::borrow_from(std::size_t min_bytes) { borrow_from_ = min_bytes; }

SplicedText SortedJsonWriter::take_spliced() {
    // A large text or list of runs is taken over, not copied: the buffer is
    // then not kept for the next document either (it would stay resident in
    // every thread that wrote one).
    SplicedText text(out_.size() >= kLargeBytes ? std::move(out_) : std::string(out_));
    if (borrowed_.size() * sizeof(SplicedText::Borrowed) >= kLargeBytes) {
        text.borrowed_ = std::move(borrowed_);
    } else {
        text.borrowed_.assign(borrowed_.begin(), borrowed_.end());
    }
    text.borrowed_bytes_ = borrowed_bytes_;
    out_.clear();
    borrowed_.clear();
    borrowed_bytes_ = 0;
    return text;
}

std::string SortedJsonWriter::take() {
    if (out_.size() >= kLargeBytes) return std::move(out_);
    std::string text(out_);
    out_.clear();
    return text;
}

void SortedJsonWriter::copy_borrowed_from(std::size_t start) {
    const auto first = std::lower_bound(borrowed_.begin(), borrowed_.end(), start,
                                        [](const SplicedText::Borrowed& b, std::size_t at) { return b.at < at; });
    if (first == borrowed_.end()) return;
    // Each member of a frame still open (the one being closed included)
    // moves by the runs put in before it; a frame's members are in text order.
    for (std::size_t d = 0; d <= depth_ && d < frames_.size(); ++d) {
        auto b = first;
        std::size_t moved = 0;
        for (Member& member : frames_[d].members) {
            for (; b != borrowed_.end() && b->at < member.text_start; ++b) moved += b->text.size();
            member.text_start += moved;
        }
    }
    scratch_.clear();
    std::size_t at = start;
    for (auto b = first; b != borrowed_.end(); ++b) {
        scratch_.append(out_, at, b->at - at);
        scratch_.append(b->text);
        borrowed_bytes_ -= b->text.size();
        at = b->at;
    }
    scratch_.append(out_, at);
    out_.replace(start, out_.size() - start, scratch_);
    borrowed_.erase(first, borrowed_.end());
}

void SortedJsonWriter::begin_array() { open(false); }

void SortedJsonWriter::end_array() {
    --depth_;
    out_.push_back(']');
}

void SortedJsonWriter::begin_object() { open(true); }

void SortedJsonWriter::key(std::string_view k) {
    Frame& frame = frames_[depth_ - 1];
    const bool comma = frame.has_items;
    frame.has_items = true;
    if (frame.in_order && !frame.members.empty() && name_before(k, frame.members.back().name)) frame.in_order = false;
    if (plain_name(k)) {
        // The separator, the quoted name and the colon in one go: a record
        // is mostly its keys, and a call into the string per piece cost more
        // than the copying.
        const std::size_t at = out_.size();
        frame.members.push_back({k, at + (comma ? 1 : 0)});
        // As write_escaped: the size is not taken from the call.
        const std::size_t size = at + (comma ? 1 : 0) + k.size() + 3;
        out_.resize_and_overwrite(size, [&](char* data, std::size_t) {
            char* to = data + at;
            if (comma) *to++ = ',';
            *to++ = '"';
            if (!k.empty()) std::memcpy(to, k.data(), k.size());
            data[size - 2] = '"';
            data[size - 1] = ':';
            return size;
        });
        return;
    }
    if (comma) out_.push_back(',');
    frame.members.push_back({k, out_.size()});
    json::write_escaped(out_, k);
    out_.push_back(':');
}

void SortedJsonWriter::put_in_order(Frame& frame) {
    if (!borrowed_.empty()) copy_borrowed_from(frame.members.front().text_start);
    const auto& members = frame.members;
    const auto name_of = [&](std::uint32_t i) { return members[i].name; };
    // Member i spans from its key to the comma before the next one.
    const auto end_of = [&](std::uint32_t i) {
        return i + 1 < members.size() ? members[i + 1].text_start - 1 : out_.size();
    };
    order_.resize(members.size());
    std::iota(order_.begin(), order_.end(), 0u);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return name_of(a) < name_of(b); });
    const std::size_t start = members.front().text_start;
    scratch_.clear();
    for (std::size_t i = 0; i < order_.size(); ++i) {
        if (i > 0) scratch_.push_back(',');
        const std::uint32_t m = order_[i];
        scratch_.append(out_, members[m].text_start, end_of(m) - members[m].text_start);
    }
    out_.replace(start, out_.size() - start, scratch_);
}

void SortedJsonWriter::end_object() {
    Frame& frame = frames_[--depth_];
    if (!frame.in_order) put_in_order(frame);
    out_.push_back('}');
}

namespace {

// Writers kept for the thread's life, one per level of leases held at once:
// their buffers serve the next documents.
struct KeptWriters {
    std::vector<std::unique_ptr<SortedJsonWriter>> writers;
    std::size_t held = 0;
};
util::ThreadOwned<KeptWriters> kept_writers;

}  // namespace

SortedJsonWriter::Lease::Lease() {
    KeptWriters& kept = kept_writers.get();
    if (kept.held == kept.writers.size()) kept.writers.push_back(std::make_unique<SortedJsonWriter>());
    writer_ = kept.writers[kept.held++].get();
    writer_->reset();
}

SortedJsonWriter::Lease::~Lease() { --kept_writers.get().held; }

void SortedJsonWriter::reset() {
    out_.clear();
    borrowed_.clear();
    borrowed_bytes_ = 0;
    borrow_from_ = 0;
    depth_ = 0;
}

}  // namespace tiberlin::json
