#include "audio/waveform_bucket.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::WaveformBucket)
