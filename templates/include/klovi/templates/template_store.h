// TemplateStore: the contents of templates.json: the schema version, the
// default template id and the user's own templates in the user's order.
// The byte format is described in templates/FORMAT.md; TemplateStoreCodec
// reads and writes it.
//
// A plain value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/templates/note_template.h"
#include "klovi/templates/template_problem.h"

namespace klovi::json {
class ObjectReader;
class ObjectWriter;
struct DecodeFailure;
}  // namespace klovi::json

namespace klovi::templates {

inline constexpr std::int64_t kloviTemplatesSchemaVersion = 1;

struct TemplateStore {
  static constexpr std::string_view entityName = "TemplateStore";
  static constexpr std::int64_t schemaVersion = 1;

  std::int64_t v = schemaVersion;
  std::string defaultTemplateId = "builtin.standard";
  std::vector<NoteTemplate> templates;

  // The first template in list order whose id equals `id` (canonically
  // equivalent texts are equal, letter case counts), or nothing. The result
  // points into this store and lives as long as it is not changed.
  const NoteTemplate* templateById(std::string_view id) const;

  // The caps of the store and of every template, in check order.
  std::vector<TemplateProblem> capViolations() const;
  // The caps plus every rule that writing enforces, in check order.
  std::vector<TemplateProblem> validateForWrite() const;

  // The JSON object form, for SchemaCodec; use TemplateStoreCodec, which
  // also applies the caps and write rules.
  [[nodiscard]] static std::expected<TemplateStore, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;

  friend bool operator==(const TemplateStore& a, const TemplateStore& b);
};

}  // namespace klovi::templates
