/*
 * Walks back from the end of the output until a line holds more than spaces and tabs, then parses
 * that line alone and adds up its array sizes, so earlier log text can't disturb the count.
 */
#include "history/split_piece_count.h"

#include "klovi/json/parser.h"

namespace klovi::app::internal {

int splitPieceCount(std::string_view stdout) {
  std::string_view line;
  for (std::string_view rest = stdout; !rest.empty();) {
    const auto feed = rest.rfind('\n');
    const std::string_view candidate =
        feed == std::string_view::npos ? rest : rest.substr(feed + 1);
    if (candidate.find_first_not_of(" \t") != std::string_view::npos) {
      line = candidate;
      break;
    }
    if (feed == std::string_view::npos) break;
    // Drops the feed as well, so the rest shrinks on each pass and the loop ends.
    rest = rest.substr(0, feed);
  }
  if (line.empty()) return 0;
  const auto value = json::parseValue(line);
  if (!value || value->objectValue() == nullptr) return 0;
  int count = 0;
  for (const char* key : {"written", "queued", "landed"}) {
    const auto found = value->objectValue()->find(key);
    if (found == value->objectValue()->end()) continue;
    if (const auto* list = found->second.arrayValue()) count += static_cast<int>(list->size());
  }
  return count;
}

}  // namespace klovi::app::internal
