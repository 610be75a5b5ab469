/*
 * Reads and writes an action as a JSON object with a required url and an optional reveal_path;
 * decoding stops at the first field that fails and passes the reader's error on unchanged.
 */
#include "klovi/delivery/core/open_action.h"

#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

std::expected<OpenAction, DecodeFailure> OpenAction::decode(const ObjectReader& reader) {
  auto url = reader.string("url");
  if (!url) return std::unexpected(std::move(url).error());
  auto revealPath = reader.optionalString("reveal_path");
  if (!revealPath) return std::unexpected(std::move(revealPath).error());
  return OpenAction{std::move(*url), std::move(*revealPath)};
}

void OpenAction::encode(ObjectWriter& writer) const {
  writer.setString("url", url);
  writer.setOptionalString("reveal_path", revealPath);
}

}  // namespace klovi::delivery
