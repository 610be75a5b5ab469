// TemplateStoreCodec: reads and writes the bytes of templates.json through
// the versioned record codec, applying the caps on reading and every write
// rule on writing. Format: templates/FORMAT.md.
//
// Touches no files (see TemplateStoreFile for that). Thread-safe: pure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "klovi/delivery/core/schema_error.h"
#include "klovi/templates/template_store.h"

namespace klovi::templates::TemplateStoreCodec {

// The store held in `bytes`. Errors (entity "TemplateStore"):
// - the versioned codec's own: not JSON or "v" not an integer, "v" missing
//   or null, "v" below 1 (malformed); "v" above 1 (unsupportedVersion); a
//   record that cannot be read (malformed, naming the key path);
// - malformed with every cap problem's description joined by "; " when the
//   store breaks a cap. Nothing of the store is returned then.
// Ids that break only the id syntax, repeated ids, blank names and a
// default naming nothing still read.
[[nodiscard]] std::expected<TemplateStore, delivery::SchemaError> decode(std::string_view bytes);

// The canonical JSON of the store, without a final line feed. Fails with
// malformed (the validateForWrite() problems joined by "; ") when any write
// rule is broken; nothing is encoded then.
[[nodiscard]] std::expected<std::string, delivery::SchemaError> encode(const TemplateStore& store);

}  // namespace klovi::templates::TemplateStoreCodec
