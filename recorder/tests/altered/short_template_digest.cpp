// The meeting prompt with template digests of 16 hexadecimal digits (64
// bits) instead of 32.
#include "meeting_banner.h"

namespace klovi::recorder::meeting {
inline constexpr std::size_t kShortDigestLength = 16;
}  // namespace klovi::recorder::meeting

#define kDigestLength kShortDigestLength
#include "meeting_banner.cpp"
#undef kDigestLength
