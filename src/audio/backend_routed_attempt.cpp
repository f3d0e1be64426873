#include "audio/backend.hpp"

namespace tiberlin::audio {

Result<std::unique_ptr<AudioBackend>> open_routed_devio_backend(std::shared_ptr<platform::devio::Host>,
                                                                const std::optional<std::string>&) {
    return fail("Routed DEVIO backend is not available in this build");
}

}  // namespace tiberlin::audio
