#pragma once
// A virtual audio host in manual mode for backend tests: its devices come
// from a description, each records what it renders, and pump() drives the
// streams by hand and answers what one device rendered since the last call.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/devio/float_wav.hpp"
#include "platform/devio/virtual_devio.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::testing {

class VirtualAudioRig {
public:
    // `devices`: the JSON array of device entries; "record" names are the
    // caller's ("out.wav" by default for a single default device).
    explicit VirtualAudioRig(
        const std::string& devices =
            R"([{"name":"Out","output_channels":2,"sample_rates":[48000],"default":true,"record":"out.wav"}])",
        const std::string& extra = "") {
        std::ofstream(dir_ / "audio.json") << R"({"mode":"manual","devices":)" << devices << extra << "}";
        auto made = platform::devio::VirtualHost::from_file(dir_ / "audio.json");
        if (!made) throw std::runtime_error(made.error());
        host_ = std::move(*made);
    }

    std::shared_ptr<platform::devio::VirtualHost> host() const { return host_; }
    const ScratchDir& dir() const { return dir_; }

    // Pumps every stream `frames` frames and answers the samples `record`
    // gained (interleaved).
    std::vector<float> pump(std::uint32_t frames, const std::string& record = "out.wav") {
        host_->pump(frames);
        auto wav = platform::devio::read_float_wav(dir_ / record);
        if (!wav) return {};
        std::size_t& seen = seen_[record];
        std::vector<float> fresh(wav->samples.begin() + static_cast<std::ptrdiff_t>(seen), wav->samples.end());
        seen = wav->samples.size();
        return fresh;
    }

private:
    ScratchDir dir_;
    std::shared_ptr<platform::devio::VirtualHost> host_;
    std::map<std::string, std::size_t> seen_;
};

}  // namespace tiberlin::testing
