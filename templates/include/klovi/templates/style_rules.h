// StyleRules: how a templated summary is written (tone, preferred
// terminology, banned phrases, verbosity). A plain value.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "klovi/templates/template_verbosity.h"

namespace klovi::json {
class ObjectReader;
class ObjectWriter;
struct DecodeFailure;
}  // namespace klovi::json

namespace klovi::templates {

struct StyleRules {
  std::optional<std::string> tone;
  std::vector<std::string> terminology;
  std::vector<std::string> bannedPhrases;
  TemplateVerbosity verbosity = TemplateVerbosity::standard;

  // The JSON object form (templates/FORMAT.md), for the versioned codec.
  [[nodiscard]] static std::expected<StyleRules, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;

  // All four fields equal; texts compare by canonical equivalence.
  friend bool operator==(const StyleRules& a, const StyleRules& b);
};

}  // namespace klovi::templates
