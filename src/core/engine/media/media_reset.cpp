#include "core/engine/media/media_work.hpp"

namespace tiberlin::core {

void MediaWork::reset_for_new_show() {
    waveform_cache.clear();
    media_load_pending.clear();
}

}  // namespace tiberlin::core
