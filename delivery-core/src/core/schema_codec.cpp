/*
 * Writes JSON values as canonical lines and reads versioned records back. Versioned decoding
 * checks the outer shape first, a top-level object and then its "v", before the caller's read
 * function gets the object. Each failure comes back as a SchemaError naming the entity.
 */
#include "klovi/delivery/core/schema_codec.h"

#include <fmt/format.h>

#include "klovi/json/writer.h"

namespace klovi::delivery {

std::expected<std::string, EncodeError> SchemaCodec::encodeLine(const JSONValue& value) {
  return json::write(value, json::WritePolicy::canonical());
}

std::expected<std::string, EncodeError> SchemaCodec::encodeLine(const JSONValue::Object& value) {
  return json::write(value, json::WritePolicy::canonical());
}

std::expected<JSONValue, DecodeFailure> SchemaCodec::parseValue(std::string_view bytes) {
  LineDecoder decoder;
  return decoder.visit(bytes, [](const ValueReader& root) { return root.readValue(); });
}

std::expected<void, SchemaError> SchemaCodec::decodeVersioned(std::string_view bytes,
                                                              LineDecoder& decoder,
                                                              std::string_view entity,
                                                              int64_t schemaVersion,
                                                              ReadRecord read, void* context) {
  auto malformed = [&](std::string detail) {
    return std::unexpected(SchemaError::malformed(std::string(entity), std::move(detail)));
  };
  // One parse serves both steps: the version probe looks only at the top
  // level and "v", then the record reads the same document. Every answer is
  // the one two separate parses would give.
  auto root = decoder.read(bytes);
  if (!root) return malformed("not valid JSON");
  auto object = root->readObject();
  if (!object) return malformed("not valid JSON");
  std::optional<ValueReader> version = object->findPresent("v");
  if (!version) return malformed("missing required key \"v\"");
  auto v = version->readInt64();
  // A "v" that cannot be read as an int64 gets the same wording as broken JSON.
  if (!v) return malformed("not valid JSON");
  if (*v < 1) return malformed(fmt::format("invalid schema version {}", *v));
  // With schemaVersion 3, a "v" of 0 is malformed, 1 to 3 go on to the reader, and 4 is
  // unsupportedVersion. The receipt store counts that kind apart from corrupt lines, so the two
  // must stay distinct.
  if (*v > schemaVersion) {
    return std::unexpected(SchemaError::unsupportedVersion(std::string(entity), *v, schemaVersion));
  }
  // Runs last, so the callback never meets a record of a newer version; `context` is handed
  // through untouched.
  auto status = read(context, *object);
  if (!status) return malformed(status.error().describe());
  return {};
}

}  // namespace klovi::delivery
