/*
 * Splits UTF-16 text into short chunks without cutting a surrogate pair, and sleeps for a bounded
 * time.
 */
#include "klovi/voice/dictation/live_delay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace klovi::voice::live_keys {

std::vector<std::u16string> unicodeChunks(const std::u16string& utf16, int limit) {
  std::vector<std::u16string> chunks;
  if (limit < 1) return chunks;
  std::u16string current;
  for (std::size_t i = 0; i < utf16.size();) {
    const char16_t unit = utf16[i];
    const bool pair = unit >= 0xd800 && unit <= 0xdbff && i + 1 < utf16.size() &&
                      utf16[i + 1] >= 0xdc00 && utf16[i + 1] <= 0xdfff;
    const std::size_t width = pair ? 2 : 1;
    // With limit 3, "ab", a surrogate pair and "c" become "ab" and the pair with "c", since 2 + 2
    // exceeds 3. With limit 1 a pair still goes out whole, as a chunk of two.
    if (!current.empty() && current.size() + width > static_cast<std::size_t>(limit)) {
      chunks.push_back(std::move(current));
      current.clear();
    }
    current.append(utf16, i, width);
    i += width;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

void uncancellableDelay(double seconds) {
  // NaN, infinity and negative values return at once; longer waits are cut to five seconds.
  if (!std::isfinite(seconds) || seconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 5.0)));
}

}  // namespace klovi::voice::live_keys
