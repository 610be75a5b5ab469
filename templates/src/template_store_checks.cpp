// The problem lists that guard templates.json: the caps (checked on reading
// and writing) and the rules only writing enforces.
#include <fmt/format.h>

#include <unordered_set>

#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/note_template.h"
#include "klovi/templates/template_limits.h"
#include "klovi/templates/template_prompt_composer.h"
#include "klovi/templates/template_store.h"
#include "klovi/templates/template_text.h"
#include "unicode_text.h"

namespace klovi::templates {

namespace {

using TemplateLimits::displaySafe;

// The subject brings its own trailing space: "id is " with 70 and 64 reads "id is 70 characters,
// over the maximum of 64".
std::string lengthProblem(std::string_view subject, std::size_t count, int maximum) {
  return fmt::format("{}{} characters, over the maximum of {}", subject, count, maximum);
}

// The phrase needs a space at both ends, as nothing is put between the parts.
std::string countProblem(std::size_t count, std::string_view phrase, int maximum) {
  return fmt::format("{}{}{}", count, phrase, maximum);
}

// Long templates read from disk must not make a check quadratic; counting
// characters of a text once per rule is enough.
std::size_t characters(std::string_view text) { return unicode::graphemeCount(text); }
// Ids, names and the composed prompt are measured in scalars; headings, hints, tone and list
// entries in graphemes. An "e" with a combining accent is two scalars but one grapheme, so
// swapping the helpers changes which texts pass.
std::size_t scalars(std::string_view text) { return unicode::scalarCount(text); }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Collects every broken cap instead of stopping at the first. Reading runs these checks too, so a
// tighter cap or a new rule here makes stored files that break it fail to load; a rule meant only
// for new data belongs in validateForWrite.
std::vector<TemplateProblem> NoteTemplate::capViolations() const {
  std::vector<TemplateProblem> problems;
  const std::string shownId = TemplateLimits::displaySafeId(id);
  auto add = [&](std::string message) { problems.push_back({shownId, std::move(message)}); };

  if (const std::size_t n = scalars(id);
      n > static_cast<std::size_t>(TemplateLimits::idMaxLength)) {
    add(lengthProblem("id is ", n, TemplateLimits::idMaxLength));
  }
  if (TemplateLimits::containsLineBreak(id)) add("id contains a line break or control character");
  if (const std::size_t n = scalars(name);
      n > static_cast<std::size_t>(TemplateLimits::nameMaxLength)) {
    add(lengthProblem("name is ", n, TemplateLimits::nameMaxLength));
  }
  if (TemplateLimits::containsLineBreak(name))
    add("name contains a line break or control character");
  // Only the length is checked here; the form of the id is left to validateForWrite.
  if (basedOn) {
    if (const std::size_t n = scalars(*basedOn);
        n > static_cast<std::size_t>(TemplateLimits::idMaxLength)) {
      add(lengthProblem("based_on is ", n, TemplateLimits::idMaxLength));
    }
  }
  if (sections.size() > static_cast<std::size_t>(TemplateLimits::maxSections)) {
    add(countProblem(sections.size(), " sections, over the maximum of ",
                     TemplateLimits::maxSections));
  }
  // A template with no sections at all passes here and is refused only on writing. This catches
  // sections that exist but whose headings all fold to nothing.
  if (!sections.empty() && modelWrittenHeadings().empty()) {
    add("no section is left for the model to write \u2014 every section has an empty heading");
  }
  for (const TemplateSection& section : sections) {
    // Measures the heading as stored, before folding, so line breaks and blanks count toward the
    // limit.
    if (const std::size_t n = characters(section.heading);
        n > static_cast<std::size_t>(TemplateLimits::headingMaxLength)) {
      add(lengthProblem("section heading " + quoted(displaySafe(section.heading, 24)) + " is ", n,
                        TemplateLimits::headingMaxLength));
    }
    if (section.hint) {
      if (const std::size_t n = characters(*section.hint);
          n > static_cast<std::size_t>(TemplateLimits::hintMaxLength)) {
        add(lengthProblem("hint for section " + quoted(displaySafe(section.heading, 64)) + " is ",
                          n, TemplateLimits::hintMaxLength));
      }
    }
  }
  if (style.tone) {
    if (const std::size_t n = characters(*style.tone);
        n > static_cast<std::size_t>(TemplateLimits::toneMaxLength)) {
      add(lengthProblem("tone is ", n, TemplateLimits::toneMaxLength));
    }
  }
  if (style.terminology.size() > static_cast<std::size_t>(TemplateLimits::maxTerminologyEntries)) {
    add(countProblem(style.terminology.size(), " terminology entries, over the maximum of ",
                     TemplateLimits::maxTerminologyEntries));
  }
  for (const std::string& entry : style.terminology) {
    if (const std::size_t n = characters(entry);
        n > static_cast<std::size_t>(TemplateLimits::terminologyEntryMaxLength)) {
      add(lengthProblem("terminology entry " + quoted(displaySafe(entry, 24)) + " is ", n,
                        TemplateLimits::terminologyEntryMaxLength));
    }
  }
  if (style.bannedPhrases.size() > static_cast<std::size_t>(TemplateLimits::maxBannedPhrases)) {
    add(countProblem(style.bannedPhrases.size(), " banned phrases, over the maximum of ",
                     TemplateLimits::maxBannedPhrases));
  }
  for (const std::string& phrase : style.bannedPhrases) {
    if (const std::size_t n = characters(phrase);
        n > static_cast<std::size_t>(TemplateLimits::bannedPhraseMaxLength)) {
      add(lengthProblem("banned phrase " + quoted(displaySafe(phrase, 24)) + " is ", n,
                        TemplateLimits::bannedPhraseMaxLength));
    }
  }
  // Parts that each keep their own cap can still add up to too long a prompt, so the composed text
  // is measured as well. That waits until the other checks pass, which bounds the size of what is
  // composed and avoids reporting a mere consequence of an oversized part.
  if (problems.empty()) {
    const ComposedPrompt composed = TemplatePromptComposer::compose(*this);
    if (composed.templated) {
      if (const std::size_t n = scalars(composed.templated->systemPrompt);
          n > static_cast<std::size_t>(TemplateLimits::composedPromptMaxCharacters)) {
        add(lengthProblem("composed prompt is ", n, TemplateLimits::composedPromptMaxCharacters));
      }
    }
  }
  return problems;
}

// Lists the store's own problems first, then those of each template in store order. Problems
// without a template id are described by their message alone. A default id that names no template
// is accepted here.
std::vector<TemplateProblem> TemplateStore::capViolations() const {
  std::vector<TemplateProblem> problems;
  // Both faults share one message, which spells the limit out, so it has to change together with
  // idMaxLength.
  if (scalars(defaultTemplateId) > static_cast<std::size_t>(TemplateLimits::idMaxLength) ||
      TemplateLimits::containsLineBreak(defaultTemplateId)) {
    problems.push_back({std::nullopt,
                        "default_template_id must be at most 64 characters and contain no control "
                        "characters"});
  }
  if (templates.size() > static_cast<std::size_t>(TemplateLimits::maxUserTemplates)) {
    problems.push_back(
        {std::nullopt, countProblem(templates.size(), " templates, over the maximum of ",
                                    TemplateLimits::maxUserTemplates)});
  }
  for (const NoteTemplate& t : templates) {
    // The list is a temporary of this loop, so its strings can be moved out instead of copied.
    std::vector<TemplateProblem> own = t.capViolations();
    problems.insert(problems.end(), std::make_move_iterator(own.begin()),
                    std::make_move_iterator(own.end()));
  }
  return problems;
}

// Starts from the caps that reading enforces, so a store accepted here also passes the checks in
// decode. The stricter rules are added on top, and checking goes on after a failure so that the
// caller gets all problems at once.
std::vector<TemplateProblem> TemplateStore::validateForWrite() const {
  std::vector<TemplateProblem> problems = capViolations();
  std::unordered_set<std::string> seenIds;
  for (const NoteTemplate& t : templates) {
    const std::string shownId = TemplateLimits::displaySafeId(t.id);
    auto add = [&](std::string message) { problems.push_back({shownId, std::move(message)}); };
    if (!TemplateLimits::isValidTemplateId(t.id))
      add("id must be 1-64 characters from [A-Za-z0-9._-]");
    // Selection asks the built-ins before the store, so a stored template that took a built-in's
    // id would not be reached.
    if (t.id.starts_with(TemplateLimits::builtinIdPrefix)) {
      add("the \"builtin.\" prefix is reserved for shipped templates");
    }
    // Normalized first because templateById compares by canonical equivalence; a plain byte
    // comparison would miss two ids that lookup treats as the same. The first holder of an id is
    // accepted and each later one is reported, so three equal ids give two problems.
    if (!seenIds.insert(unicode::nfc(t.id)).second) {
      add("duplicate id (reads are first-match, so the duplicate would be shadowed)");
    }
    if (unicode::trimSpaceAndNewlines(t.name).empty()) add("name is empty");
    // Checks the form only. The template named here need not exist, so deleting a base does not
    // block saving those derived from it.
    if (t.basedOn && !TemplateLimits::isValidTemplateId(*t.basedOn)) {
      add("based_on must name a template id (1-64 characters from [A-Za-z0-9._-])");
    }
    if (t.sections.empty()) {
      add("a template needs at least one section");
      continue;
    }
    std::unordered_set<std::string> seenHeadings;
    for (const TemplateSection& section : t.sections) {
      const std::string folded = TemplateText::oneLine(section.heading);
      if (folded.empty()) {
        add("a section heading is empty");
        // Blank headings stay out of the set, so two of them are reported as empty twice and not
        // also as duplicates.
        continue;
      }
      if (!seenHeadings.insert(unicode::lowercase(unicode::nfc(folded))).second) {
        add("duplicate section heading " + quoted(displaySafe(folded, 64)));
      }
    }
  }
  // Writing insists that the default can be found, while reading does not; selection then falls
  // back to the standard template if such a store is loaded.
  if (BuiltinTemplates::templateById(defaultTemplateId) == nullptr &&
      templateById(defaultTemplateId) == nullptr) {
    problems.push_back({std::nullopt, "default_template_id " +
                                          quoted(displaySafe(defaultTemplateId, 64)) +
                                          " names no built-in or template in this store"});
  }
  return problems;
}

}  // namespace klovi::templates
