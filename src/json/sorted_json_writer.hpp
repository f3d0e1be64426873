#pragma once
// Compact JSON text with the members of every object in ascending byte order
// of their names: the same text as writing a record to a json::Value and
// dumping that, without building the value tree in between. The engine state
// is large (every cue, whole), so its reply text is written this way.
//
// Records are handed over in name order already (the writer asks for it), so
// every byte goes straight to its final place. An object whose members still
// arrive out of order (a flattened record, a custom writer) is put in order
// when it closes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/spliced_text.hpp"
#include "json/writer.hpp"

namespace tiberlin::json {

class SortedJsonWriter final : public json::Writer {
public:
    bool sorted_members() const override { return true; }
    void null() override;
    void boolean(bool v) override;
    void u64(std::uint64_t v) override;
    void i64(std::int64_t v) override;
    void f64(double v) override;
    // Widened to 64 bits first, as a json::Value holds it.
    void f32(float v) override;
    void string(std::string_view v) override;
    void begin_array() override;
    void end_array() override;
    void begin_object() override;
    void key(std::string_view k) override;
    void end_object() override;
    // A value as this writer wrote it before, put in as it is.
    void written(std::string_view text);
    // The same for a value written in runs; its runs are borrowed as
    // state texts are.
    void spliced(const SplicedText& text);
    bool takes_state_text() const override { return true; }
    // Borrowed in place once borrow_from() was called, else copied.
    void state_text(std::string_view text) override;

    // From here to reset(), state texts and runs of spliced texts of
    // `min_bytes` or more are not copied but borrowed in place: whoever
    // takes the text (take_spliced) keeps what holds them alive and
    // unchanged. An object put in order takes a copy of the runs in it.
    void borrow_from(std::size_t min_bytes);
    // The document so far, its own text at its exact size unless large.
    SplicedText take_spliced();

    // A writer kept by this thread, reset, for one document (a lease taken
    // while another is held gets another kept writer).
    class Lease {
    public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        SortedJsonWriter& operator*() { return *writer_; }
        SortedJsonWriter* operator->() { return writer_; }

    private:
        SortedJsonWriter* writer_;
    };

    // The text written, once nothing was borrowed: a copy at its exact size,
    // so that the buffer serves the next document (events are written one
    // after another through a kept writer), unless large, then taken over.
    std::string take();
    // Goes on after `text`, written elsewhere: a large value is then written
    // straight after its key instead of being copied there.
    void resume(std::string text) { out_ = std::move(text); }
    // The text written so far; valid until the next call.
    std::string_view text() const { return out_; }
    // Ready for a new document; buffers are kept.
    void reset();

private:
    struct Member {
        // A key's text stays valid until its object closes: names are those
        // of records, of maps and of values being written.
        std::string_view name;
        std::size_t text_start;  // of the key, in the output
    };
    // An open array or object. Frames are kept when they close, so later
    // containers at the same depth reuse their buffers.
    struct Frame {
        bool object = false;
        bool has_items = false;
        bool in_order = true;
        std::vector<Member> members;
    };

    void before_value();
    void grow_when_large();
    Frame& open(bool object);
    // Rewrites the members of `frame`, written out of order, in name order.
    void put_in_order(Frame& frame);
    void borrow(std::string_view text);
    // Copies the runs borrowed from `start` on into the text, moving the
    // open frames' members after them.
    void copy_borrowed_from(std::size_t start);

    std::string out_;
    std::vector<SplicedText::Borrowed> borrowed_;
    std::size_t borrowed_bytes_ = 0;
    // 0: nothing is borrowed.
    std::size_t borrow_from_ = 0;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    std::string scratch_;
    std::vector<std::uint32_t> order_;
};

}  // namespace tiberlin::json
