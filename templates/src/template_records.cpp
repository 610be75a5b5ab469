// Record behaviour of the template value types: equality, fills bookkeeping
// and the fill plan.
#include <utility>

#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/note_template.h"
#include "klovi/templates/style_rules.h"
#include "klovi/templates/template_limits.h"
#include "klovi/templates/template_section.h"
#include "klovi/templates/template_store.h"
#include "klovi/templates/template_text.h"
#include "klovi/templates/template_verbosity.h"
#include "unicode_text.h"

namespace klovi::templates {

namespace {

// An absent text differs from an empty one. Once the first test has passed, a missing a means that
// both are missing. Canonical comparison makes "é" as one code point equal to "e" with a combining
// accent.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || unicode::canonicallyEqual(*a, *b);
}

// Order and repeats count: the same entries in another order are unequal.
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!unicode::canonicallyEqual(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

// These spellings are what the codec stores under "verbosity", so changing one changes the file
// format.
std::string_view rawValue(TemplateVerbosity verbosity) {
  switch (verbosity) {
    case TemplateVerbosity::brief:
      return "brief";
    case TemplateVerbosity::standard:
      return "standard";
    case TemplateVerbosity::detailed:
      return "detailed";
  }
  return "standard";
}

// Scans rawValue instead of keeping a second table, so the two directions cannot drift apart. The
// match is exact: "Brief" gives nullopt.
std::optional<TemplateVerbosity> templateVerbosityFromRaw(std::string_view raw) {
  for (TemplateVerbosity verbosity : allTemplateVerbosities) {
    if (rawValue(verbosity) == raw) return verbosity;
  }
  return std::nullopt;
}

bool operator==(const StyleRules& a, const StyleRules& b) {
  return sameText(a.tone, b.tone) && sameTexts(a.terminology, b.terminology) &&
         sameTexts(a.bannedPhrases, b.bannedPhrases) && a.verbosity == b.verbosity;
}

TemplateSection::TemplateSection(std::string heading, std::optional<std::string> hint,
                                 bool required, std::optional<TemplateFill> fills)
    : heading(std::move(heading)), hint(std::move(hint)), required(required), fills_(fills) {}

// The unknown raw value is dropped even when fill is nullopt. Otherwise encodedFillRaw would write
// the old value again after a caller had cleared the fill.
void TemplateSection::setFills(std::optional<TemplateFill> fill) {
  fills_ = fill;
  unknownFill_.reset();
}

// Copies the whole section first so that the required flag and both fill fields survive a text
// edit. Building a new section through the constructor would lose the unknown fill.
TemplateSection TemplateSection::replacing(std::string newHeading,
                                           std::optional<std::string> newHint) const {
  TemplateSection copy = *this;
  copy.heading = std::move(newHeading);
  copy.hint = std::move(newHint);
  return copy;
}

// A known kind wins over an unknown one. The breadcrumb only marks that a non-string value was
// read, so it is not written back as if it were that value. With nullopt, encode leaves the key
// out.
std::optional<std::string> TemplateSection::encodedFillRaw() const {
  if (fills_) return std::string(rawValue(*fills_));
  if (unknownFill_ && *unknownFill_ != nonStringFillBreadcrumb &&
      TemplateLimits::isPreservableFillRaw(*unknownFill_)) {
    return unknownFill_;
  }
  return std::nullopt;
}

TemplateSection TemplateSection::decoded(std::string heading, std::optional<std::string> hint,
                                         bool required, std::optional<TemplateFill> fills,
                                         std::optional<std::string> unknownFill) {
  TemplateSection section(std::move(heading), std::move(hint), required, fills);
  section.unknownFill_ = std::move(unknownFill);
  return section;
}

// Fills are compared in the form they would be written. A section whose unknown fill cannot be
// preserved therefore equals one with no fill at all.
bool operator==(const TemplateSection& a, const TemplateSection& b) {
  return unicode::canonicallyEqual(a.heading, b.heading) && sameText(a.hint, b.hint) &&
         a.required == b.required && sameText(a.encodedFillRaw(), b.encodedFillRaw());
}

bool NoteTemplate::isStandard() const { return id == BuiltinTemplates::standardId; }

std::vector<std::string> NoteTemplate::modelWrittenHeadings() const {
  std::vector<std::string> headings;
  for (const TemplateSection& section : sections) {
    std::string heading = TemplateText::oneLine(section.heading);
    if (!heading.empty()) headings.push_back(std::move(heading));
  }
  return headings;
}

// Decides which section receives each kind of fill; plan.fills stays parallel to sections. If
// sections 0, 1 and 2 all declare the same kind and section 0 has a blank heading, section 1 gets
// it and degradedIndices is {0, 2}.
TemplateFillPlan NoteTemplate::fillPlan() const {
  TemplateFillPlan plan;
  plan.fills.assign(sections.size(), std::nullopt);
  // Indexed by the enumerator's value below, so the kinds must be numbered from 0 without gaps and
  // all be listed in allTemplateFills. A kind outside that range would write past the array.
  bool given[allTemplateFills.size()] = {};
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const TemplateSection& section = sections[i];
    // Unknown fills are reported apart from the degraded ones, and even when the heading is blank.
    if (section.unknownFill()) plan.unknownFills.push_back({i, *section.unknownFill()});
    if (!section.fills()) continue;
    const auto kind = static_cast<std::size_t>(*section.fills());
    if (TemplateText::oneLine(section.heading).empty() || given[kind]) {
      // A blank heading cannot receive text, and the kind stays free for a
      // later section; a second declaration of a kind is never honoured.
      plan.degradedIndices.push_back(i);
    } else {
      plan.fills[i] = section.fills();
      given[kind] = true;
    }
  }
  return plan;
}

bool operator==(const NoteTemplate& a, const NoteTemplate& b) {
  return unicode::canonicallyEqual(a.id, b.id) && unicode::canonicallyEqual(a.name, b.name) &&
         sameText(a.basedOn, b.basedOn) && a.sections == b.sections && a.style == b.style &&
         a.updatedAt == b.updatedAt;
}

std::vector<TemplateFill> TemplateFillPlan::declaredFills() const {
  std::vector<TemplateFill> out;
  for (const auto& fill : fills) {
    if (fill) out.push_back(*fill);
  }
  return out;
}

// An empty entry does not compare equal to a kind, so sections without a fill are passed over.
std::optional<std::size_t> TemplateFillPlan::siteIndex(TemplateFill fill) const {
  for (std::size_t i = 0; i < fills.size(); ++i) {
    if (fills[i] == fill) return i;
  }
  return std::nullopt;
}

bool TemplateFillPlan::hasAnyFill() const { return !declaredFills().empty(); }

std::string TemplateProblem::description() const {
  if (templateId) return "template " + *templateId + ": " + message;
  return message;
}

// The first match wins. The pointer refers into the templates vector, so it is valid only while
// that vector is neither changed nor destroyed.
const NoteTemplate* TemplateStore::templateById(std::string_view id) const {
  for (const NoteTemplate& t : templates) {
    if (unicode::canonicallyEqual(t.id, id)) return &t;
  }
  return nullptr;
}

bool operator==(const TemplateStore& a, const TemplateStore& b) {
  return a.v == b.v && unicode::canonicallyEqual(a.defaultTemplateId, b.defaultTemplateId) &&
         a.templates == b.templates;
}

}  // namespace klovi::templates
