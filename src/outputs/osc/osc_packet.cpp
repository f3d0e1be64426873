/*
 * Converts UNIX milliseconds into NTP seconds and a binary fraction.
 */
#include "outputs/osc/osc_packet.hpp"

namespace tiberlin::outputs::osc {

namespace {
// Seconds from 1900-01-01 (the NTP epoch) to 1970-01-01.
constexpr std::uint64_t kNtpToUnixSeconds = 2208988800ULL;
}  // namespace

OscTime osc_time_from_unix_ms(std::uint64_t unix_ms) {
    const std::uint64_t seconds = unix_ms / 1000 + kNtpToUnixSeconds;
    // Shifting before dividing keeps the precision: 500 ms gives 2147483648, half of 2^32.
    const std::uint64_t fraction = ((unix_ms % 1000) << 32) / 1000;
    return OscTime{static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(fraction)};
}

}  // namespace tiberlin::outputs::osc
