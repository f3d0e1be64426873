#include "video_transition/video_transition_type.hpp"

namespace tiberlin::video_transition {

std::string_view debug_name(VideoTransitionType type) {
    switch (type) {
        case VideoTransitionType::cut:
            return "Cut";
        case VideoTransitionType::dissolve:
            return "Dissolve";
    }
    return "Cut";
}

}  // namespace tiberlin::video_transition
