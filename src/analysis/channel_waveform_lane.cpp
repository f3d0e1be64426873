#include "analysis/channel_waveform_lane.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::ChannelWaveformLane)
