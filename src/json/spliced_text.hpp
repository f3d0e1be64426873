#pragma once
// Text made of runs of its own and runs borrowed, in place, from texts that
// outlive it (a cue's text, a section of the state written once): a reply
// of a large show is written out run by run and never joined into one
// string, so its bytes are copied once, into the pipe.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tiberlin::json {

// Runs shorter than this are copied where they go: an entry of a write's
// list costs more than copying a few hundred bytes.
inline constexpr std::size_t kBorrowedRunBytes = 256;

class SplicedText {
public:
    SplicedText() = default;
    // A text of one run of its own.
    SplicedText(std::string text) : own_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    SplicedText(const char* text) : own_(text) {}             // NOLINT(google-explicit-constructor)

    std::size_t size() const { return own_.size() + borrowed_bytes_; }
    bool empty() const { return size() == 0; }
    // At most this many runs.
    std::size_t max_runs() const { return 2 * borrowed_.size() + 1; }

    // Calls `f` with each run that is not empty, in order.
    template <class F>
    void for_each_run(F&& f) const {
        const std::string_view own = own_;
        std::size_t at = 0;
        for (const Borrowed& b : borrowed_) {
            if (b.at > at) f(own.substr(at, b.at - at));
            if (!b.text.empty()) f(b.text);
            at = b.at;
        }
        if (at < own.size()) f(own.substr(at));
    }

    void append_to(std::string& out) const;
    std::string joined() const&;
    std::string joined() &&;

    // Adds a run of its own at the end.
    void append(std::string_view text) { own_.append(text); }
    // Adds `text` at the end, in place: whatever holds it must stay alive
    // and unchanged as long as this text (keep() may hold it).
    void append_borrowed(std::string_view text);
    // Held as long as this text and its copies: what keeps borrowed runs alive.
    void keep(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }

    // The same text, however it is cut into runs.
    bool operator==(const SplicedText& other) const;
    bool operator==(std::string_view text) const;
    bool operator==(const std::string& text) const { return *this == std::string_view(text); }
    bool operator==(const char* text) const { return *this == std::string_view(text); }

private:
    friend class SortedJsonWriter;
    // `text` goes before own_[at].
    struct Borrowed {
        std::size_t at;
        std::string_view text;
    };

    std::string own_;
    std::vector<Borrowed> borrowed_;
    std::size_t borrowed_bytes_ = 0;
    std::vector<std::shared_ptr<const void>> owners_;
};

}  // namespace tiberlin::json
