// SchemaCodec: the one way records become JSON text and back, over the JSON
// reader and writer of json/.
//
// Writing gives the canonical text of FORMAT.md (the writer's canonical
// policy): compact, one line, members
// sorted by key at every depth, slashes bare, non-ASCII as itself, integers
// in decimal, doubles in their shortest round-trip form (whole ones without a
// fraction). No line end is added: the caller appends "\n" where the record
// is a line.
//
// Reading a versioned record first probes its "v" and only then reads the
// record itself (see decode()). Members a record does not know are ignored.
//
// The codec holds no state and touches no files. Threading: every function
// may be called from any thread; a LineDecoder passed in belongs to the
// caller's thread.
//
// Also here: the VersionedSchema contract that a record type fulfils; the
// readers and the writer it uses come with delivery/json.h.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/schema_error.h"

namespace klovi::delivery {

// The delivery library's own schema generation.
inline constexpr int64_t kloviDeliverySchemaVersion = 1;

// A record type the codec reads and writes:
//   static constexpr std::string_view entityName;   // used in SchemaError texts
//   static constexpr int64_t schemaVersion;         // optional; 1 when not declared
//   int64_t v;                                      // the version the record carries, key "v"
//   static std::expected<T, DecodeFailure> decode(const ObjectReader&);
//   void encode(ObjectWriter&) const;               // must set "v"
// decode reads members in the order the record's format lists them, so the
// first failure in that order is the one reported.
template <typename T>
concept VersionedSchema = ObjectDecodable<T> && ObjectEncodable<T> && requires(const T& record) {
  { T::entityName } -> std::convertible_to<std::string_view>;
  { record.v } -> std::convertible_to<int64_t>;
};

// A record may also offer `static std::expected<void, DecodeFailure>
// decodeInto(const ObjectReader&, T& out)`, reading into a default-made
// record; the codec then uses it and spares the moves of the result. After a
// failure `out` holds whatever was read before it.
template <typename T>
concept InPlaceDecodable = std::default_initializable<T> &&
    requires(const ObjectReader& reader, T& out) {
  { T::decodeInto(reader, out) } -> std::same_as<std::expected<void, DecodeFailure>>;
};

// T::schemaVersion, or 1 when T does not declare one.
template <VersionedSchema T>
constexpr int64_t schemaVersionOf() {
  if constexpr (requires { T::schemaVersion; }) {
    return T::schemaVersion;
  } else {
    return 1;
  }
}

class SchemaCodec {
 public:
  SchemaCodec() = delete;

  // The canonical text of `value`. Fails (nonFiniteNumber) when any double
  // inside is infinite or NaN; nothing is produced then.
  [[nodiscard]] static std::expected<std::string, EncodeError> encodeLine(const JSONValue& value);
  [[nodiscard]] static std::expected<std::string, EncodeError> encodeLine(
      const JSONValue::Object& value);
  // The canonical text of a record (its encode() members).
  template <ObjectEncodable T>
  [[nodiscard]] static std::expected<std::string, EncodeError> encodeLine(const T& record) {
    ObjectWriter writer;
    record.encode(writer);
    return encodeLine(writer.members());
  }

  // Reads one record of type T from `bytes` (a line feed or CR LF after it is
  // fine). Errors, all with entity T::entityName:
  //   - not one JSON text, top level not an object, "v" present but not a
  //     whole number in the signed 64-bit range: malformed "not valid JSON";
  //   - "v" missing or null: malformed "missing required key \"v\"";
  //   - "v" below 1: malformed "invalid schema version <v>";
  //   - "v" above schemaVersionOf<T>(): unsupportedVersion(found, supported);
  //   - T's reading fails: malformed with DecodeFailure::describe().
  // The LineDecoder overload reuses the caller's parser (for ledgers).
  template <VersionedSchema T>
  [[nodiscard]] static std::expected<T, SchemaError> decode(std::string_view bytes,
                                                            LineDecoder& decoder) {
    if constexpr (InPlaceDecodable<T>) {
      // Read straight into the result: ledgers read records by the hundred
      // thousand, and every move of a large record costs.
      std::expected<T, SchemaError> result(std::in_place);
      auto status = decodeVersioned(
          bytes, decoder, T::entityName, schemaVersionOf<T>(),
          [](void* context, const ObjectReader& reader) -> std::expected<void, DecodeFailure> {
            return T::decodeInto(reader, *static_cast<T*>(context));
          },
          &*result);
      if (!status) return std::unexpected(std::move(status).error());
      return result;
    } else {
      std::optional<T> record;
      auto status = decodeVersioned(
          bytes, decoder, T::entityName, schemaVersionOf<T>(),
          [](void* context, const ObjectReader& reader) -> std::expected<void, DecodeFailure> {
            auto decoded = T::decode(reader);
            if (!decoded) return std::unexpected(std::move(decoded).error());
            static_cast<std::optional<T>*>(context)->emplace(std::move(*decoded));
            return {};
          },
          &record);
      if (!status) return std::unexpected(std::move(status).error());
      return std::move(*record);
    }
  }
  template <VersionedSchema T>
  [[nodiscard]] static std::expected<T, SchemaError> decode(std::string_view bytes) {
    LineDecoder decoder;
    return decode<T>(bytes, decoder);
  }

  // Any JSON text as a JSONValue (the JSONValue reading rules); invalidJSON
  // when the bytes are not one JSON text.
  [[nodiscard]] static std::expected<JSONValue, DecodeFailure> parseValue(std::string_view bytes);

 private:
  using ReadRecord = std::expected<void, DecodeFailure> (*)(void* context, const ObjectReader&);
  [[nodiscard]] static std::expected<void, SchemaError> decodeVersioned(
      std::string_view bytes, LineDecoder& decoder, std::string_view entity, int64_t schemaVersion,
      ReadRecord read, void* context);
};

}  // namespace klovi::delivery
