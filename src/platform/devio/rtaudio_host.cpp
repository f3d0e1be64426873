// The machine's audio through RtAudio: on Linux every API it was built with
// (ALSA, then the JACK and PulseAudio servers), CoreAudio on macOS.
//
// RtAudio reports errors by throwing, prints warnings to standard error
// unless told not to, and hands errors of an open stream to a plain function
// without user data. Standard error carries our log, so warnings are turned
// off on every RtAudio object and ALSA's and JACK's own complaints are
// silenced; every call is wrapped, an RtAudio error of a stream operation
// counting as an ordinary failure and anything thrown by an ALSA query as a
// fault (the device went away between the listing and the query). Stream
// errors are routed by thread: to the call into RtAudio that is running on
// the thread, else to the stream whose audio thread it is.
//
// A listing reads every API's devices once and the devices answer from it;
// a listing is reused for a moment only, so that one inventory (the default
// device, then the list) asks the servers once. ALSA devices keep their
// plain names and their index as id; a server's devices are named and known
// with their API in front ("JACK: system", id "jack:0"). A running server
// holds the sound card, so its default device is the default: JACK first,
// then PulseAudio, then ALSA. PulseAudio is asked only once its server has
// answered within a deadline: with a server that accepts but never replies,
// RtAudio would wait half a minute. ALSA can wait as long: its "default"
// device goes through PulseAudio when a server seemed to run. So RtAudio's
// listing of each API is waited for a bounded time on a thread of its own;
// one given up on leaves that API's devices out, its thread goes to the
// process's late threads, and the API is left alone (listings and stream
// opens through it fail at once) until the call has returned. The JACK
// server is listed and streamed through libjack directly (below), with
// RtAudio's numbering and names, under the JACK bound.

#include <fmt/format.h>
#include <pthread.h>
#include <rtaudio/RtAudio.h>

#if !defined(__APPLE__)
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "diagnostics/logging.hpp"
#include "platform/devio/devio.hpp"
#include "platform/devio/pulse_probe.hpp"
#include "platform/jack_server.hpp"
#include "util/joiner.hpp"
#include "util/utf8.hpp"

namespace tiberlin::platform::devio {

namespace {

// One API of the listing: the text its devices' names and ids begin with
// (none: names and ids as they always were).
struct ListedApi {
    RtAudio::Api api;
    std::string_view label;
    std::string_view id_prefix;
};

#if defined(__APPLE__)
constexpr std::array kListedApis{ListedApi{RtAudio::MACOSX_CORE, "", ""}};
constexpr std::array kDefaultPreference{RtAudio::MACOSX_CORE};
#else
constexpr std::array kListedApis{ListedApi{RtAudio::LINUX_ALSA, "", ""}, ListedApi{RtAudio::UNIX_JACK, "JACK", "jack"},
                                 ListedApi{RtAudio::LINUX_PULSE, "PulseAudio", "pulse"}};
constexpr std::array kDefaultPreference{RtAudio::UNIX_JACK, RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA};
#endif
// The API whose query failures are faults; the servers' failures leave
// their devices out.
constexpr RtAudio::Api kPrimaryApi = kListedApis.front().api;

// Frames per callback when the caller asks for the default.
constexpr unsigned int kRtAudioDefaultBufferFrames = 512;
constexpr std::uint32_t kRtAudioPreferredRate = 48000;
// How long a PulseAudio server has to answer before its devices are left
// out of a listing; one that did not is not asked again for a while, so
// that a start-up's few listings wait for it once.
constexpr auto kPulseAnswerLimit = std::chrono::milliseconds(250);
constexpr auto kPulseSilentRecheck = std::chrono::seconds(2);
// How long RtAudio's listing of one API is waited for.
constexpr auto kRtAudioAnswerWait = std::chrono::milliseconds(400);
// How long a listing answers for the next one.
constexpr auto kListingReuse = std::chrono::milliseconds(250);

#if !defined(__APPLE__)
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}
#endif

std::size_t api_slot(RtAudio::Api api) {
    for (std::size_t i = 0; i < kListedApis.size(); ++i)
        if (kListedApis[i].api == api) return i;
    return 0;
}

const ListedApi& listed_api(RtAudio::Api api) { return kListedApis[api_slot(api)]; }

bool compiled(RtAudio::Api api) {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

DevioResult<std::unique_ptr<RtAudio>> open_rtaudio(RtAudio::Api api) {
#if !defined(__APPLE__)
    static std::once_flag quiet_once;
    std::call_once(quiet_once, [] { snd_lib_error_set_handler(&quiet_alsa_errors); });
    quiet_jack_messages();
#endif
    try {
        auto rt = std::make_unique<RtAudio>(api);
        rt->showWarnings(false);
        return rt;
    } catch (const std::exception& e) {
        return devio_fault(fmt::format("RtAudio could not start: {}", e.what()));
    } catch (...) {
        return devio_fault("RtAudio could not start");
    }
}

// What the audio thread of one open stream needs.
struct RtStreamState {
    std::uint32_t channels = 0;
    OutputDataCallback data;
    InputDataCallback input;
    StreamErrorCallback error;
};

// The stream whose audio thread this is (set by its data callback), and the
// error of the call into RtAudio running on this thread, if one is running.
thread_local RtStreamState* t_rtaudio_stream = nullptr;
thread_local std::optional<std::string>* t_rtaudio_call_error = nullptr;

int rtaudio_render(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* user) {
    auto* stream = static_cast<RtStreamState*>(user);
    t_rtaudio_stream = stream;
    std::span<float> buffer(static_cast<float*>(output), static_cast<std::size_t>(frames) * stream->channels);
    try {
        stream->data(buffer);
    } catch (...) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    }
    return 0;
}

// RtAudio converts every device's samples to f32 for us.
int rtaudio_capture(void*, void* input, unsigned int frames, double, RtAudioStreamStatus, void* user) {
    auto* stream = static_cast<RtStreamState*>(user);
    t_rtaudio_stream = stream;
    if (input == nullptr) return 0;
    try {
        stream->input(InputBuffer{SampleFormat::F32, stream->channels, frames, input});
    } catch (...) {
        // A capture callback that throws loses that buffer only.
    }
    return 0;
}

void rtaudio_stream_error(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    if (t_rtaudio_call_error) {
        if (!*t_rtaudio_call_error) *t_rtaudio_call_error = text;
        return;
    }
    if (t_rtaudio_stream && t_rtaudio_stream->error) {
        try {
            t_rtaudio_stream->error(DevioError{DevioError::Kind::failure, text});
        } catch (...) {
            // Nobody is left to tell.
        }
    }
}

// Collects the errors RtAudio reports through its callback while a call
// into it runs on this thread.
class RtAudioCall {
public:
    RtAudioCall() : outer_(std::exchange(t_rtaudio_call_error, &error_)) {}
    ~RtAudioCall() { t_rtaudio_call_error = outer_; }
    RtAudioCall(const RtAudioCall&) = delete;
    RtAudioCall& operator=(const RtAudioCall&) = delete;
    std::optional<std::string>& error() { return error_; }

private:
    std::optional<std::string> error_;
    std::optional<std::string>* outer_;
};

// Runs a stream operation of RtAudio: an RtAudio error, thrown or reported,
// is a failure; anything else thrown is a fault, `unknown` when it says nothing.
template <class Op>
DevioResult<void> rtaudio_stream_call(Op op, const char* unknown) {
    RtAudioCall call;
    try {
        op();
    } catch (const RtAudioError& e) {
        return devio_failure(e.getMessage());
    } catch (const std::exception& e) {
        return devio_fault(e.what());
    } catch (...) {
        return devio_fault(unknown);
    }
    if (call.error()) return devio_failure(*call.error());
    return {};
}

template <class Base>
class RtAudioStream final : public Base {
public:
    RtAudioStream(std::unique_ptr<RtAudio> rt, std::unique_ptr<RtStreamState> state)
        : state_(std::move(state)), rt_(std::move(rt)) {}

    ~RtAudioStream() override {
        RtAudioCall call;
        // Closing joins the audio thread: no callback runs after this.
        try {
            if (rt_->isStreamRunning()) rt_->abortStream();
        } catch (...) {
        }
        try {
            if (rt_->isStreamOpen()) rt_->closeStream();
        } catch (...) {
        }
        rt_.reset();
    }

    DevioResult<void> play() override {
        return rtaudio_stream_call([this] { rt_->startStream(); }, "RtAudio failed to start the stream");
    }

private:
    std::unique_ptr<RtStreamState> state_;
    std::unique_ptr<RtAudio> rt_;  // declared last: closed before the state its thread reads
};

#if !defined(__APPLE__)
// What a JACK stream's client and its threads use, apart from the stream:
// when the server is gone it is kept for good with the client.
struct JackClientState {
    std::string device;
    bool output = true;
    std::uint32_t channels = 0;
    std::vector<float> interleaved;
    OutputDataCallback data;
    InputDataCallback input;
    StreamErrorCallback error;
    jack_client_t* client = nullptr;
    JackServerMark joined;
    std::vector<jack_port_t*> ports;
    std::atomic<bool> gone{false};
    std::atomic<bool> reported{false};  // the shutdown callback has returned
};

// A stream on a JACK server's device, through libjack itself: RtAudio 5.2,
// when the server goes away under a running stream, prints to standard
// error and closes the stream on a detached thread of its own, racing
// whoever closes it next. Here the server's going is reported through the
// stream's error callback and the stream is closed by its owner only; a
// client whose server went away is not closed at all (libjack crashes
// closing it) but kept for good.
// The device is a client of the server: its ports are connected to ours in
// order when the stream starts.
template <class Base>
class JackStream final : public Base {
public:
    static constexpr std::uint32_t kMaxFrames = 8192;
    // How long a stream whose server is gone waits for libjack's report.
    static constexpr auto kShutdownReportWait = std::chrono::seconds(2);

    ~JackStream() override {
        jack_client_t* client = state_->client;
        if (client == nullptr) return;
        if (state_->gone.load(std::memory_order_acquire) || !state_->joined.still_running()) {
            keep_forever(client);
            // libjack reports the server's end on a thread of its own, at
            // once; once it has, no thread of the client reads the
            // callbacks again and they go as always (what they hold must
            // end with the stream). A report still on its way keeps them,
            // as does a server that only stopped answering (no report comes).
            const auto until = std::chrono::steady_clock::now() + kShutdownReportWait;
            while (jack_answering() && !state_->reported.load(std::memory_order_acquire) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (state_->reported.load(std::memory_order_acquire)) {
                state_->data = nullptr;
                state_->input = nullptr;
                state_->error = nullptr;
            }
            drop_forever(std::move(state_));
            return;
        }
        // Deactivating waits for the cycle in progress; closing ends the
        // client's threads: no callback runs after this. Both wait on the
        // server: a server that does not answer keeps the call on its own
        // thread, and what the client's threads may still use is kept.
        // Asked again in the call's turn: a server that went meanwhile keeps
        // the client, and the state with it.
        const bool active = active_;
        auto closed = std::make_shared<std::atomic<bool>>(false);
        if (!call_jack_bounded([client, active, joined = state_->joined, closed] {
                if (!joined.still_running()) {
                    keep_forever(client);
                    return;
                }
                if (active) jack_deactivate(client);
                jack_client_close(client);
                closed->store(true, std::memory_order_release);
            }) ||
            !closed->load(std::memory_order_acquire)) {
            drop_forever(std::move(state_));
        }
    }

    JackStream(const JackStream&) = delete;
    JackStream& operator=(const JackStream&) = delete;

    static DevioResult<std::unique_ptr<Base>> open(const std::string& device, bool output, std::uint32_t channels,
                                                   std::uint32_t sample_rate, OutputDataCallback data,
                                                   InputDataCallback input, StreamErrorCallback error) {
        quiet_jack_messages();
        std::unique_ptr<JackStream> stream(new JackStream());
        {
            JackClientState& state = *stream->state_;
            state.device = device;
            state.output = output;
            state.channels = channels;
            state.interleaved.resize(static_cast<std::size_t>(kMaxFrames) * channels);
            state.joined = JackServerMark::current();
            if (state.joined.empty()) return devio_failure("The JACK server is not running");
        }
        // The client joins and registers its ports under the JACK bound; the
        // state goes with the call and comes back when it returns in time.
        // One given up on keeps it: if the call ever returns, its client
        // (never started, no callbacks yet) is kept for good with it.
        struct Opening {
            std::mutex mutex;
            std::unique_ptr<JackClientState> state;
            std::optional<DevioResult<void>> outcome;
            bool given_up = false;
        };
        auto opening = std::make_shared<Opening>();
        opening->state = std::move(stream->state_);
        (void)call_jack_bounded([opening, sample_rate] {
            DevioResult<void> outcome = join(*opening->state, sample_rate);
            std::lock_guard lock(opening->mutex);
            if (!opening->given_up) {
                opening->outcome.emplace(std::move(outcome));
                return;
            }
            keep_forever(opening->state->client);
            drop_forever(std::move(opening->state));
        });
        {
            std::lock_guard lock(opening->mutex);
            if (!opening->outcome) {
                opening->given_up = true;
                stream->state_ = std::make_unique<JackClientState>();  // no client: nothing to close
                return devio_failure(kNotAnswering);
            }
            stream->state_ = std::move(opening->state);
            if (!*opening->outcome) return std::unexpected(std::move(opening->outcome->error()));
        }
        JackClientState& state = *stream->state_;
        state.data = std::move(data);
        state.input = std::move(input);
        state.error = std::move(error);
        jack_on_shutdown(state.client, &JackStream::server_gone, &state);
        if (jack_set_process_callback(state.client, &JackStream::process, &state) != 0)
            return devio_failure("The JACK stream could not be set up");
        return std::unique_ptr<Base>(std::move(stream));
    }

    DevioResult<void> play() override {
        JackClientState& state = *state_;
        if (active_) return {};
        if (state.gone.load(std::memory_order_acquire)) return devio_failure("The JACK server shut down");
        // Starting and connecting wait on the server: under the JACK bound.
        // A start given up on may still happen later; the stream then counts
        // as not started, and its end keeps the client while JACK does not
        // answer (below).
        struct Starting {
            std::mutex mutex;
            std::optional<DevioResult<void>> outcome;
            bool given_up = false;
        };
        auto starting = std::make_shared<Starting>();
        std::vector<std::string> ours;
        for (jack_port_t* port : state.ports) ours.emplace_back(jack_port_name(port));
        (void)call_jack_bounded(
            [starting, client = state.client, device = state.device, output = state.output, ours = std::move(ours)] {
                DevioResult<void> outcome = start(client, device, output, ours, [&starting] {
                    std::lock_guard lock(starting->mutex);
                    return starting->given_up;
                });
                std::lock_guard lock(starting->mutex);
                if (!starting->given_up) starting->outcome.emplace(std::move(outcome));
            });
        std::lock_guard lock(starting->mutex);
        if (!starting->outcome) {
            starting->given_up = true;
            return devio_failure(kNotAnswering);
        }
        if (!*starting->outcome) {
            // Activated and then not connected: stopped again when closed.
            active_ = starting->outcome->error().message != kNotStarted;
            return std::unexpected(std::move(starting->outcome->error()));
        }
        active_ = true;
        return {};
    }

private:
    static constexpr const char* kNotAnswering = "The JACK server did not answer";
    static constexpr const char* kNotStarted = "The JACK stream could not be started";

    JackStream() : state_(std::make_unique<JackClientState>()) {}

    // Joins the server with a client of our own and registers its ports.
    static DevioResult<void> join(JackClientState& state, std::uint32_t sample_rate) {
        jack_status_t status{};
        state.client = jack_client_open(state.output ? "Tiberlin" : "Tiberlin LTC input", JackNoStartServer, &status);
        if (state.client == nullptr) return devio_failure("The JACK server is not running");
        const std::uint32_t rate = jack_get_sample_rate(state.client);
        if (rate != sample_rate)
            return devio_failure(fmt::format("The JACK server runs at {} Hz, not {} Hz", rate, sample_rate));
        const std::size_t offered = device_ports(state.client, state.device, state.output).size();
        if (offered < state.channels)
            return devio_failure(fmt::format("Audio device 'JACK: {}' has {} {} channels, not {}", state.device,
                                             offered, state.output ? "output" : "input", state.channels));
        for (std::uint32_t c = 0; c < state.channels; ++c) {
            const std::string name = fmt::format("{}_{}", state.output ? "out" : "in", c + 1);
            jack_port_t* port = jack_port_register(state.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                   state.output ? JackPortIsOutput : JackPortIsInput, 0);
            if (port == nullptr) return devio_failure(fmt::format("JACK port {} could not be registered", name));
            state.ports.push_back(port);
        }
        return {};
    }

    // Starts the client and connects our ports (`ours`, by name) to the
    // device's in order; no connection once `given_up` says so.
    template <class GivenUp>
    static DevioResult<void> start(jack_client_t* client, const std::string& device, bool output,
                                   const std::vector<std::string>& ours, GivenUp given_up) {
        if (jack_activate(client) != 0) return devio_failure(kNotStarted);
        const auto theirs = device_ports(client, device, output);
        for (std::size_t c = 0; c < ours.size() && c < theirs.size() && !given_up(); ++c) {
            const int made = output ? jack_connect(client, ours[c].c_str(), theirs[c].c_str())
                                    : jack_connect(client, theirs[c].c_str(), ours[c].c_str());
            if (made != 0 && made != EEXIST)
                return devio_failure(fmt::format("JACK port {} could not be connected to {}", ours[c], theirs[c]));
        }
        return {};
    }

    // The device's ports on the other side of ours, in the server's order.
    static std::vector<std::string> device_ports(jack_client_t* client, const std::string& device, bool output) {
        std::vector<std::string> names;
        const std::string prefix = device + ":";
        const char** ports =
            jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, output ? JackPortIsInput : JackPortIsOutput);
        if (ports == nullptr) return names;
        for (std::size_t i = 0; ports[i] != nullptr; ++i)
            if (std::string_view(ports[i]).starts_with(prefix)) names.emplace_back(ports[i]);
        jack_free(ports);
        return names;
    }

    static int process(jack_nframes_t frames, void* state) {
        run(*static_cast<JackClientState*>(state), frames);
        return 0;
    }

    static void run(JackClientState& state, jack_nframes_t frames) {
        const std::size_t n = frames;
        const std::uint32_t channels = state.channels;
        if (state.output) {
            const bool fits = n <= kMaxFrames;
            std::span<float> buffer(state.interleaved.data(), fits ? n * channels : 0);
            if (fits) {
                try {
                    state.data(buffer);
                } catch (...) {
                    std::fill(buffer.begin(), buffer.end(), 0.0f);
                }
            }
            for (std::uint32_t c = 0; c < channels; ++c) {
                auto* out = static_cast<float*>(jack_port_get_buffer(state.ports[c], frames));
                for (std::size_t f = 0; f < n; ++f) out[f] = fits ? buffer[f * channels + c] : 0.0f;
            }
            return;
        }
        if (n > kMaxFrames) return;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(state.ports[c], frames));
            for (std::size_t f = 0; f < n; ++f) state.interleaved[f * channels + c] = in[f];
        }
        try {
            state.input(InputBuffer{SampleFormat::F32, channels, n, state.interleaved.data()});
        } catch (...) {
            // A capture callback that throws loses that buffer only.
        }
    }

    static void server_gone(void* raw) {
        auto& state = *static_cast<JackClientState*>(raw);
        state.gone.store(true, std::memory_order_release);
        if (state.error) {
            try {
                state.error(DevioError{DevioError::Kind::failure, "The JACK server shut down"});
            } catch (...) {
                // Nobody is left to tell.
            }
        }
        state.reported.store(true, std::memory_order_release);
    }

    std::unique_ptr<JackClientState> state_;
    bool active_ = false;
};
#endif

// One device as a listing found it. The name is the driver's bytes made
// UTF-8 text, so the inventory, device choice by name and every reply use
// the same text; `raw_name` finds the device again in RtAudio's list.
struct ListedDevice {
    RtAudio::Api api = kPrimaryApi;
    unsigned int index = 0;
    std::string raw_name;
    RtAudio::DeviceInfo info;
};

struct Listing {
    std::vector<ListedDevice> devices;
    std::optional<std::size_t> default_output;  // position in `devices`
};

// Reads one API's devices into the listing; the API's default output
// device, when it has devices (RtAudio answers 0 when none is flagged).
DevioResult<std::optional<std::size_t>> list_api(RtAudio::Api api, Listing& listing) {
    auto rt = open_rtaudio(api);
    if (!rt) return std::unexpected(std::move(rt.error()));
    const std::size_t first = listing.devices.size();
    try {
        const unsigned int count = (*rt)->getDeviceCount();
        std::optional<std::size_t> flagged;
        for (unsigned int i = 0; i < count; ++i) {
            ListedDevice device{api, i, {}, (*rt)->getDeviceInfo(i)};
            device.raw_name = device.info.name;
            device.info.name = util::lossy_utf8(device.info.name);
            if (device.info.isDefaultOutput && !flagged) flagged = listing.devices.size();
            listing.devices.push_back(std::move(device));
        }
        if (count == 0) return std::nullopt;
        return flagged.value_or(first);
    } catch (const std::exception& e) {
        listing.devices.resize(first);
        return devio_fault(e.what());
    } catch (...) {
        listing.devices.resize(first);
        return devio_fault("RtAudio failed");
    }
}

#if !defined(__APPLE__)
// The JACK server's devices as RtAudio numbers them (a device per client,
// in the server's port order; its inputs are the device's output channels),
// read through one client of our own: RtAudio opens a client for the count
// and one more for every device, a tenth of a second each on a busy server.
std::optional<std::size_t> list_jack(Listing& listing) {
    jack_client_t* client = jack_lister();
    if (client == nullptr) return std::nullopt;
    const std::size_t first = listing.devices.size();
    const unsigned int rate = jack_get_sample_rate(client);
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0)) {
        for (std::size_t i = 0; ports[i] != nullptr; ++i) {
            const std::string_view port(ports[i]);
            const auto colon = port.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string owner(port.substr(0, colon));
            if (listing.devices.size() == first || listing.devices.back().raw_name != owner) {
                ListedDevice device;
                device.api = RtAudio::UNIX_JACK;
                device.index = static_cast<unsigned int>(listing.devices.size() - first);
                device.raw_name = owner;
                device.info.name = util::lossy_utf8(owner);
                device.info.probed = true;
                device.info.sampleRates = {rate};
                device.info.preferredSampleRate = rate;
                device.info.nativeFormats = RTAUDIO_FLOAT32;
                device.info.isDefaultOutput = device.index == 0;
                device.info.isDefaultInput = device.index == 0;
                listing.devices.push_back(std::move(device));
            }
            jack_port_t* handle = jack_port_by_name(client, ports[i]);
            const int flags = handle != nullptr ? jack_port_flags(handle) : 0;
            if (flags & JackPortIsInput) ++listing.devices.back().info.outputChannels;
            if (flags & JackPortIsOutput) ++listing.devices.back().info.inputChannels;
        }
        jack_free(ports);
    }
    for (std::size_t i = first; i < listing.devices.size(); ++i) {
        auto& info = listing.devices[i].info;
        info.duplexChannels = std::min(info.outputChannels, info.inputChannels);
    }
    if (listing.devices.size() == first) return std::nullopt;
    return first;
}
#endif

// ---- Bounded calls into RtAudio ---------------------------------------------

constexpr std::string_view kDevioLogTarget = "tiberlin::platform::devio";

// Per API: calls given up on that are still inside RtAudio.
std::array<std::atomic<int>, kListedApis.size()> rtaudio_calls_stuck{};

bool rtaudio_answering(RtAudio::Api api) {
    return rtaudio_calls_stuck[api_slot(api)].load(std::memory_order_acquire) == 0;
}

std::string not_answering(RtAudio::Api api) {
    return fmt::format("{} did not answer within {} ms; its devices are left out until it does",
                       RtAudio::getApiDisplayName(api), kRtAudioAnswerWait.count());
}

// list_api on a thread of its own, waited for kRtAudioAnswerWait at most.
// A call not back by then is given up on: its thread is handed to the late
// threads with what it fills, and the API counts as not answering until
// the call returns.
DevioResult<std::optional<std::size_t>> list_api_bounded(RtAudio::Api api, Listing& listing) {
    if (!rtaudio_answering(api)) return devio_failure(not_answering(api));
    struct Call {
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
        bool given_up = false;
        Listing found;
        DevioResult<std::optional<std::size_t>> outcome = std::nullopt;
    };
    auto call = std::make_shared<Call>();
    std::thread thread;
    try {
        thread = std::thread([call, api] {
            Listing found;
            auto outcome = list_api(api, found);
            std::lock_guard lock(call->mutex);
            call->found = std::move(found);
            call->outcome = std::move(outcome);
            call->done = true;
            if (call->given_up) {
                rtaudio_calls_stuck[api_slot(api)].fetch_sub(1, std::memory_order_acq_rel);
                diagnostics::logger(kDevioLogTarget)->info("{} answers again", RtAudio::getApiDisplayName(api));
            }
            call->returned.notify_all();
        });
        // Named from here, before its start-up is through (and so are the
        // library's threads it starts), so that what comes and goes with a
        // listing can be told apart.
        pthread_setname_np(thread.native_handle(), "devio-list");
    } catch (const std::system_error&) {
        return list_api(api, listing);  // no thread to spare: waited for here, as before
    }
    std::unique_lock lock(call->mutex);
    if (!call->returned.wait_for(lock, kRtAudioAnswerWait, [&] { return call->done; })) {
        call->given_up = true;
        rtaudio_calls_stuck[api_slot(api)].fetch_add(1, std::memory_order_acq_rel);
        lock.unlock();
        util::adopt_late_thread(std::move(thread));
        std::string text = not_answering(api);
        diagnostics::logger(kDevioLogTarget)->error("{}", text);
        return devio_failure(std::move(text));
    }
    lock.unlock();
    thread.join();
    const std::size_t first = listing.devices.size();
    for (auto& device : call->found.devices) listing.devices.push_back(std::move(device));
    if (!call->outcome || !*call->outcome) return std::move(call->outcome);
    return std::optional<std::size_t>(first + **call->outcome);
}

#if !defined(__APPLE__)
// Whether the PulseAudio server answers, a silence remembered for a while.
bool pulse_answers() {
    static std::mutex mutex;
    static std::optional<std::chrono::steady_clock::time_point> silent_at;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (silent_at && now - *silent_at < kPulseSilentRecheck) return false;
    if (pulse_server_answers(kPulseAnswerLimit)) {
        silent_at.reset();
        return true;
    }
    silent_at = now;
    return false;
}
#endif

DevioResult<Listing> read_listing() {
    Listing listing;
    std::vector<std::pair<RtAudio::Api, std::size_t>> defaults;
    for (const auto& listed : kListedApis) {
        if (listed.api != kPrimaryApi) {
            if (!compiled(listed.api)) continue;
#if !defined(__APPLE__)
            if (listed.api == RtAudio::LINUX_PULSE && !pulse_answers()) continue;
            if (listed.api == RtAudio::UNIX_JACK) {
                if (auto found = list_jack(listing)) defaults.emplace_back(listed.api, *found);
                continue;
            }
#endif
        }
        auto found = list_api_bounded(listed.api, listing);
        if (!found) {
            // One that does not answer leaves the others listed.
            if (listed.api == kPrimaryApi && rtaudio_answering(listed.api))
                return std::unexpected(std::move(found.error()));
            continue;
        }
        if (*found) defaults.emplace_back(listed.api, **found);
    }
    for (const auto api : kDefaultPreference) {
        const auto it = std::find_if(defaults.begin(), defaults.end(), [&](const auto& d) { return d.first == api; });
        if (it != defaults.end()) {
            listing.default_output = it->second;
            break;
        }
    }
    return listing;
}

class RtAudioDevice final : public Device {
public:
    explicit RtAudioDevice(ListedDevice listed) : listed_(std::move(listed)) {}

    std::string id() const override {
        const auto& api = listed_api(listed_.api);
        if (api.id_prefix.empty()) return std::to_string(listed_.index);
        return fmt::format("{}:{}", api.id_prefix, listed_.index);
    }

    DevioResult<DeviceDescription> description() override {
        if (info().name.empty()) return devio_failure(fmt::format("Audio device {} could not be read", id()));
        return DeviceDescription{display_name()};
    }

    bool supports_output() override { return info().outputChannels > 0; }

    // RtAudio converts sample formats itself, so every device plays f32.
    DevioResult<std::vector<SupportedOutputConfigRange>> supported_output_configs() override {
        if (auto probed = require_probed(); !probed) return std::unexpected(std::move(probed.error()));
        return one_range_per_rate(info().outputChannels, info().sampleRates, SampleFormat::F32);
    }

    DevioResult<OutputConfig> default_output_config() override {
        if (auto probed = require_probed(); !probed) return std::unexpected(std::move(probed.error()));
        if (info().outputChannels == 0)
            return devio_failure(fmt::format("Audio device '{}' has no output channels", display_name()));
        const auto& rates = info().sampleRates;
        const auto offers = [&](unsigned int rate) {
            return std::find(rates.begin(), rates.end(), rate) != rates.end();
        };
        std::uint32_t rate = 0;
        if (info().preferredSampleRate != 0 && (rates.empty() || offers(info().preferredSampleRate))) {
            rate = info().preferredSampleRate;
        } else if (offers(kRtAudioPreferredRate)) {
            rate = kRtAudioPreferredRate;
        } else if (!rates.empty()) {
            rate = rates.front();
        } else {
            return devio_failure(fmt::format("Audio device '{}' reports no sample rates", display_name()));
        }
        return OutputConfig{info().outputChannels, rate, SampleFormat::F32};
    }

    DevioResult<std::unique_ptr<OutputStream>> build_output_stream(const OutputStreamConfig& config,
                                                                   OutputDataCallback data,
                                                                   StreamErrorCallback error) override {
        if (config.channels == 0 || config.sample_rate == 0)
            return devio_failure(fmt::format("Cannot open {} channels at {} Hz", config.channels, config.sample_rate));
        return build_stream<OutputStream>(config.channels, config.sample_rate, config.buffer_frames, std::move(data),
                                          {}, std::move(error));
    }

    bool supports_input() override { return info().inputChannels > 0; }

    DevioResult<std::vector<SupportedInputConfigRange>> supported_input_configs() override {
        if (auto probed = require_probed(); !probed) return std::unexpected(std::move(probed.error()));
        return one_range_per_rate(info().inputChannels, info().sampleRates, SampleFormat::F32);
    }

    DevioResult<std::unique_ptr<InputStream>> build_input_stream(const InputStreamConfig& config,
                                                                 InputDataCallback data,
                                                                 StreamErrorCallback error) override {
        if (config.channels == 0 || config.sample_rate == 0 || config.sample_format != SampleFormat::F32)
            return devio_failure(fmt::format("Cannot capture {} channels of {} at {} Hz", config.channels,
                                             sample_format_name(config.sample_format), config.sample_rate));
        return build_stream<InputStream>(config.channels, config.sample_rate, config.buffer_frames, {}, std::move(data),
                                         std::move(error));
    }

private:
    // An output stream takes `data`, an input stream `input`.
    template <class Stream>
    DevioResult<std::unique_ptr<Stream>> build_stream(std::uint32_t channels, std::uint32_t sample_rate,
                                                      std::optional<std::uint32_t> buffer_frames,
                                                      OutputDataCallback data, InputDataCallback input,
                                                      StreamErrorCallback error) {
        constexpr bool output = std::is_same_v<Stream, OutputStream>;
#if !defined(__APPLE__)
        if (listed_.api == RtAudio::UNIX_JACK)
            return JackStream<Stream>::open(listed_.raw_name, output, channels, sample_rate, std::move(data),
                                            std::move(input), std::move(error));
#endif
        if (!rtaudio_answering(listed_.api)) return devio_failure(not_answering(listed_.api));
        auto rt = open_rtaudio(listed_.api);
        if (!rt) return std::unexpected(std::move(rt.error()));
        auto state = std::make_unique<RtStreamState>();
        state->channels = channels;
        state->data = std::move(data);
        state->input = std::move(input);
        state->error = std::move(error);

        if (auto opened = open_stream(**rt, output, channels, sample_rate, buffer_frames, *state); !opened)
            return std::unexpected(std::move(opened.error()));
        return std::make_unique<RtAudioStream<Stream>>(std::move(*rt), std::move(state));
    }

    const RtAudio::DeviceInfo& info() const { return listed_.info; }

    std::string display_name() const {
        const auto& api = listed_api(listed_.api);
        if (api.label.empty()) return info().name;
        return fmt::format("{}: {}", api.label, info().name);
    }

    DevioResult<void> require_probed() const {
        if (!info().probed) return devio_failure(fmt::format("Audio device '{}' could not be probed", display_name()));
        return {};
    }

    // Where the device is in RtAudio's list now. A server's list follows its
    // clients, which come and go: the device is found again by name.
    unsigned int current_index(RtAudio& rt) const {
        if (listed_.api == kPrimaryApi) return listed_.index;
        try {
            const unsigned int count = rt.getDeviceCount();
            if (listed_.index < count && rt.getDeviceInfo(listed_.index).name == listed_.raw_name) return listed_.index;
            for (unsigned int i = 0; i < count; ++i)
                if (rt.getDeviceInfo(i).name == listed_.raw_name) return i;
        } catch (...) {
            // Opening the listed index reports what is wrong.
        }
        return listed_.index;
    }

    // Opens an f32 output or input stream of this device on `rt`.
    DevioResult<void> open_stream(RtAudio& rt, bool output, std::uint32_t channels, std::uint32_t sample_rate,
                                  std::optional<std::uint32_t> buffer_frames, RtStreamState& state) {
        RtAudio::StreamParameters parameters;
        parameters.deviceId = current_index(rt);
        parameters.nChannels = channels;
        parameters.firstChannel = 0;
        unsigned int frames = buffer_frames.value_or(kRtAudioDefaultBufferFrames);
        RtAudio::StreamOptions options;
        options.streamName = output ? "Tiberlin" : "Tiberlin LTC input";
        auto opened = rtaudio_stream_call(
            [&] {
                rt.openStream(output ? &parameters : nullptr, output ? nullptr : &parameters, RTAUDIO_FLOAT32,
                              sample_rate, &frames, output ? &rtaudio_render : &rtaudio_capture, &state, &options,
                              &rtaudio_stream_error);
            },
            "RtAudio failed to open the stream");
        if (!opened) return opened;
        if (!rt.isStreamOpen()) return devio_failure("The audio stream could not be opened");
        return {};
    }

    ListedDevice listed_;
};

class RtAudioHost final : public Host {
public:
    std::string name() const override {
        std::string text = "rtaudio";
        for (const auto& listed : kListedApis) {
            if (listed.api == kPrimaryApi || compiled(listed.api)) {
                text += '-';
                text += RtAudio::getApiName(listed.api);
            }
        }
        return text;
    }

    DevioResult<std::vector<std::unique_ptr<Device>>> devices() override {
        auto listed = listing();
        if (!listed) return std::unexpected(std::move(listed.error()));
        std::vector<std::unique_ptr<Device>> devices;
        for (const auto& device : listed->devices) devices.push_back(std::make_unique<RtAudioDevice>(device));
        return devices;
    }

    std::unique_ptr<Device> default_output_device() override {
        auto listed = listing();
        if (!listed || !listed->default_output) return nullptr;
        return std::make_unique<RtAudioDevice>(listed->devices[*listed->default_output]);
    }

private:
    DevioResult<Listing> listing() {
        std::lock_guard lock(mutex_);
        if (last_ && std::chrono::steady_clock::now() - last_at_ < kListingReuse) return *last_;
        auto fresh = read_listing();
        if (!fresh) {
            last_.reset();
            return fresh;
        }
        last_ = *fresh;
        last_at_ = std::chrono::steady_clock::now();
        return fresh;
    }

    std::mutex mutex_;
    std::optional<Listing> last_;
    std::chrono::steady_clock::time_point last_at_;
};

}  // namespace

std::shared_ptr<Host> system_host() {
    static const std::shared_ptr<Host> host = std::make_shared<RtAudioHost>();
    return host;
}

}  // namespace tiberlin::platform::devio
