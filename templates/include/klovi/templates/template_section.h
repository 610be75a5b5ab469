// TemplateSection: one section of a note template: its heading, the hint
// shown to the model, whether the output must contain it, and the kind of
// structured extraction that lands in it.
//
// A plain value. `unknownFill` keeps a "fills" text from templates.json that
// names no kind this build knows, so that it can be written back; only
// decoding sets it, and setting `fills` clears it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/templates/template_fill.h"

namespace klovi::json {
class ObjectReader;
class ObjectWriter;
struct DecodeFailure;
}  // namespace klovi::json

namespace klovi::templates {

class TemplateSection {
 public:
  // The unknownFill of a section whose "fills" value was not a JSON string.
  static constexpr std::string_view nonStringFillBreadcrumb = "<non-string value>";

  TemplateSection() = default;
  explicit TemplateSection(std::string heading, std::optional<std::string> hint = std::nullopt,
                           bool required = false, std::optional<TemplateFill> fills = std::nullopt);

  std::string heading;
  std::optional<std::string> hint;
  bool required = false;

  const std::optional<TemplateFill>& fills() const { return fills_; }
  // Clears unknownFill, also when `fill` equals the kind already held.
  void setFills(std::optional<TemplateFill> fill);
  const std::optional<std::string>& unknownFill() const { return unknownFill_; }

  // A copy with the given heading and hint; required, fills and unknownFill
  // carried over.
  TemplateSection replacing(std::string newHeading, std::optional<std::string> newHint) const;

  // What is written under "fills": the kind's raw value; else unknownFill
  // when it is an identifier-like text (isPreservableFillRaw) other than the
  // non-string breadcrumb; else nothing.
  std::optional<std::string> encodedFillRaw() const;

  // Headings, hints, required and encodedFillRaw() equal (unknownFill itself
  // is not compared).
  friend bool operator==(const TemplateSection& a, const TemplateSection& b);

  // The JSON object form (templates/FORMAT.md), for the versioned codec.
  [[nodiscard]] static std::expected<TemplateSection, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;

  // For the codec only: a section read from a file whose "fills" named no
  // known kind.
  static TemplateSection decoded(std::string heading, std::optional<std::string> hint,
                                 bool required, std::optional<TemplateFill> fills,
                                 std::optional<std::string> unknownFill);

 private:
  std::optional<TemplateFill> fills_;
  std::optional<std::string> unknownFill_;
};

}  // namespace klovi::templates
