// The level file writer with its record 40 bytes wide instead of 32.
#include "mic_level_file.h"

namespace klovi::recorder {
inline constexpr std::size_t kWideRecordWidth = 40;
}  // namespace klovi::recorder

#define kRecordWidth kWideRecordWidth
#include "mic_level_file.cpp"
#undef kRecordWidth
