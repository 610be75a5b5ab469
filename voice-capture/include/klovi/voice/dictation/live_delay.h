// The key-event chunking of typed text and the delay before the clipboard's
// restore.
//
// Pure functions and a blocking wait; any thread.
#pragma once

#include <string>
#include <vector>

namespace klovi::voice::live_keys {

// Splits `utf16` into chunks of at most `limit` units without splitting a
// surrogate pair (a grapheme of several scalars may be split). A limit
// below 1, or an empty text, gives no chunks.
std::vector<std::u16string> unicodeChunks(const std::u16string& utf16, int limit);

// Waits min(seconds, 5); at once for a value that is not a finite number
// above 0. Nothing cuts the wait short, so a restore scheduled after it
// always runs after the full delay.
void uncancellableDelay(double seconds);

}  // namespace klovi::voice::live_keys
