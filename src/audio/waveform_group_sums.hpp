#pragma once
// A bucket's sums of magnitudes and squares, taken four samples at a time.
// Added one sample at a time, a sum waits on each addition before the next;
// here the running sums take one addition per group of four positions (4k
// to 4k + 3 of the whole sequence), each group summed as (v0 + v2) +
// (v1 + v3), a position outside the bucket counting as 0 (exact: every value
// is at least +0). The order follows the positions alone, so a bucket's sums
// are the same however its samples are cut into blocks and whichever walk
// takes them.

#include <cstddef>
#include <cstdint>

namespace tiberlin::audio {

template <class T>
struct GroupSums {
    T sum_abs = 0;
    T sum_sq = 0;
    // The open group's values by position in the group.
    T part_abs[4] = {};
    T part_sq[4] = {};
    bool open = false;

    // The sum of a group's four values, in the order every walk uses.
    static T of_group(T v0, T v1, T v2, T v3) { return (v0 + v2) + (v1 + v3); }

    // The values of the sample at `position`; its group is added once its
    // last position is taken.
    void take(std::uint64_t position, T magnitude, T square) {
        const auto slot = static_cast<std::size_t>(position & 3);
        part_abs[slot] = magnitude;
        part_sq[slot] = square;
        open = true;
        if (slot == 3) close();
    }

    // Adds the open group, what of it lies in the bucket: at the bucket's
    // end, and before its sums are read.
    void close() {
        if (!open) return;
        sum_abs += of_group(part_abs[0], part_abs[1], part_abs[2], part_abs[3]);
        sum_sq += of_group(part_sq[0], part_sq[1], part_sq[2], part_sq[3]);
        for (std::size_t k = 0; k < 4; ++k) part_abs[k] = part_sq[k] = 0;
        open = false;
    }
};

// The same two sums of a bucket in single precision, for the display
// buckets: each of the four positions of a group (position mod 4) has sums
// of its own, added in order, and the four are added as (s0 + s2) +
// (s1 + s3) when read. A whole group is four lanes added at once, with
// nothing to add across them until the end; the order again follows the
// positions alone.
struct SlotSums {
    float abs[4] = {};
    float sq[4] = {};

    void take(std::uint64_t position, float magnitude, float square) {
        const auto slot = static_cast<std::size_t>(position & 3);
        abs[slot] += magnitude;
        sq[slot] += square;
    }
    float sum_abs() const { return (abs[0] + abs[2]) + (abs[1] + abs[3]); }
    float sum_sq() const { return (sq[0] + sq[2]) + (sq[1] + sq[3]); }
};

}  // namespace tiberlin::audio
