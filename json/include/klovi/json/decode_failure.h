// DecodeFailure: why one record could not be read from its JSON, with the
// coding path of the failing value. delivery's SchemaCodec wraps it into
// SchemaError::malformed with describe() as the detail.
//
// The coding path is the keys from the record's root down to the failing
// value, an array position standing as "Index <n>" (from 0); its text is
// the JSON path people read ("profiles[1].connector"). describe():
//   typeMismatch / valueNotFound: "invalid value at \"<path>\"" ("type mismatch" at the root)
//   keyNotFound:                  "missing required key \"<key>\"" (the key alone, never the path)
//   dataCorrupted:                "invalid value at \"<path>\"" ("data corrupted" at the root),
//                                 then " (valid values: <a>, <b>)" when `accepted` names them
//   invalidJSON:                  "not valid JSON"
//   other:                        "undecodable"
//
// Threading: a plain value.
#pragma once

#include <string>
#include <vector>

namespace klovi::json {

struct DecodeFailure {
  enum class Kind {
    typeMismatch,   // a value of the wrong JSON type
    valueNotFound,  // null where a value is required
    keyNotFound,    // a required member is missing
    dataCorrupted,  // right type, unacceptable value (unknown enum text, 12.5 for an integer)
    invalidJSON,    // the bytes are not one JSON text
    other,
  };

  Kind kind = Kind::other;
  // Path elements from the root; array positions as "Index <n>".
  std::vector<std::string> path;
  // The missing key, for keyNotFound; empty otherwise.
  std::string key;
  // For dataCorrupted, the values the record would have taken, when it
  // names them (a field with a fixed set of texts); empty otherwise.
  std::vector<std::string> accepted;

  // `path` as a JSON path: keys joined with ".", an array position as
  // "[<n>]" after its array ("items[1].n").
  std::string pathText() const;
  // The detail text of the table above.
  std::string describe() const;

  friend bool operator==(const DecodeFailure&, const DecodeFailure&) = default;
};

}  // namespace klovi::json
