// The stream format rules with one snapping step broken: the AAC settings
// of a 96 kHz source keep 96 kHz.
#include "stream_format.h"

#define aacOutputSettings aacOutputSettingsAsBuilt
#include "stream_format.cpp"
#undef aacOutputSettings

namespace klovi::recorder {

AacSettings aacOutputSettings(double sourceRate, std::uint32_t sourceChannels,
                              std::int64_t bitRate) {
  AacSettings settings = aacOutputSettingsAsBuilt(sourceRate, sourceChannels, bitRate);
  if (sourceRate == 96000) settings.sampleRate = 96000;
  return settings;
}

}  // namespace klovi::recorder
