/*
 * Turns JSON values into canonical text and reads versioned JSON records back. The encoders build
 * into a local string and hand it out only when the whole value was written, so a failure gives an
 * error and no partial line. The versioned reader works in a fixed order: root object, then "v",
 * then the version range, and only then the caller's read function.
 */
#include "klovi/delivery/schema_codec.h"

#include <fmt/format.h>

#include "canonical_writer.h"

namespace klovi::delivery {

std::expected<std::string, EncodeError> SchemaCodec::encodeLine(const JSONValue& value) {
  std::string out;
  auto written = internal::appendCanonical(value, out);
  if (!written) return std::unexpected(std::move(written).error());
  return out;
}

std::expected<std::string, EncodeError> SchemaCodec::encodeLine(const JSONValue::Object& value) {
  std::string out;
  auto written = internal::appendCanonical(value, out);
  if (!written) return std::unexpected(std::move(written).error());
  return out;
}

std::expected<JSONValue, DecodeFailure> SchemaCodec::parseValue(std::string_view bytes) {
  LineDecoder decoder;
  return decoder.parseValue(bytes);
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
  auto root = decoder.parseRoot(bytes);
  if (!root) return malformed("not valid JSON");
  auto object = root->readObject();
  if (!object) return malformed("not valid JSON");
  std::optional<ValueReader> version = object->findPresent("v");
  if (!version) return malformed("missing required key \"v\"");
  auto v = version->readInt64();
  if (!v) return malformed("not valid JSON");
  // Versions start at 1. With schemaVersion 3, a 0 is malformed, 1 to 3 go on to the record, and 4
  // is reported as unsupported with both numbers.
  if (*v < 1) return malformed(fmt::format("invalid schema version {}", *v));
  if (*v > schemaVersion) {
    return std::unexpected(SchemaError::unsupportedVersion(std::string(entity), *v, schemaVersion));
  }
  // The read function gets the open object but not the version number, so it has to cope with
  // older accepted versions from the object alone.
  auto status = read(context, *object);
  if (!status) return malformed(status.error().describe());
  return {};
}

}  // namespace klovi::delivery
