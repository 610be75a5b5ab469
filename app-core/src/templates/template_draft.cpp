/*
 * Turns a stored template into an editable draft and back, and checks the draft field by field.
 * The draft holds text as typed; asTemplate() trims it and drops blank entries, and problems()
 * measures that cleaned copy, so blanks around a text never count against its limit. Problems are
 * collected in the order name, sections, style, and the store's own validation follows when those
 * find nothing. messagesFor() then picks out what belongs to one field.
 */
#include "klovi/app/templates/template_draft.h"

#include <fmt/format.h>

#include <set>

#include "klovi/platform/unicode.h"
#include "klovi/templates/template_limits.h"
#include "klovi/templates/template_store.h"
#include "klovi/templates/template_text.h"

namespace klovi::app {
namespace {

namespace unicode = platform::unicode;
namespace limits = templates::TemplateLimits;
using Kind = TemplateField::Kind;

std::string trimmed(std::string_view text) { return std::string(unicode::trimWhiteSpace(text)); }

// Counts graphemes, so "e" followed by a combining accent is one character here but two in
// scalarCount(). The name limit is measured in scalars and the other text limits with this, so the
// two counts are not interchangeable.
std::size_t characters(std::string_view text) { return unicode::graphemeCount(text); }

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text;
}

// Keeps every piece, blank ones included: "a\n\nb" gives "a", "", "b", and "a\n" gives "a", "". An
// empty text gives one empty entry, not an empty list. joined() can therefore return exactly the
// text that was typed, and a newline at the end survives while the user is still editing.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // On the last piece `end` is npos, and npos - start is still at least what remains, so
    // substr() takes the rest of the text.
    pieces.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// Order and duplicates are kept: {" a ", "  ", "a"} becomes {"a", "a"}.
std::vector<std::string> trimmedNonEmpty(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const auto& entry : entries) {
    std::string t = trimmed(entry);
    if (!t.empty()) kept.push_back(std::move(t));
  }
  return kept;
}

// These spellings become part of TemplateFieldProblem::id(), so renaming one changes the ids built
// from it.
std::string_view caseName(Kind kind) {
  switch (kind) {
    case Kind::sectionHeading:
      return "sectionHeading";
    case Kind::sectionHint:
      return "sectionHint";
    case Kind::name:
      return "name";
    case Kind::sections:
      return "sections";
    case Kind::tone:
      return "tone";
    case Kind::terminology:
      return "terminology";
    case Kind::bannedPhrases:
      return "bannedPhrases";
    case Kind::composedPrompt:
      return "composedPrompt";
    case Kind::general:
      return "general";
  }
  return "general";
}

// Whether any entry is over `limit` characters (one problem for all).
bool anyLongerThan(const std::vector<std::string>& entries, int limit) {
  for (const auto& entry : entries) {
    if (characters(entry) > static_cast<std::size_t>(limit)) return true;
  }
  return false;
}

}  // namespace

// Joins field and message. The section index is added because the same message can occur in
// several sections: empty headings in the first and third give "sectionHeading(0)-Section headings
// can't be empty." and the same text with "(2)".
std::string TemplateFieldProblem::id() const {
  std::string text(caseName(field.kind));
  if (field.kind == Kind::sectionHeading || field.kind == Kind::sectionHint) {
    text += fmt::format("({})", field.section);
  }
  return text + "-" + message;
}

std::vector<std::string> messagesFor(const TemplateFieldProblems& problems, TemplateField field) {
  std::vector<std::string> out;
  for (const auto& problem : problems) {
    if (problem.field == field) out.push_back(problem.message);
  }
  return out;
}

// Covers Kind::general alone. A prompt that is too long is filed under Kind::composedPrompt and
// has to be asked for separately.
std::vector<std::string> unattributedMessages(const TemplateFieldProblems& problems) {
  return messagesFor(problems, TemplateField::of(Kind::general));
}

TemplateDraft::TemplateDraft(std::optional<std::string> templateId, std::string name,
                             std::optional<std::string> basedOn,
                             std::vector<templates::TemplateSection> sections,
                             templates::StyleRules style)
    : templateId(std::move(templateId)),
      name(std::move(name)),
      basedOn(std::move(basedOn)),
      sections(std::move(sections)),
      style(std::move(style)) {}

// Keeps the source's id and basedOn, whereas duplicating() leaves the id unset and records the
// source itself as basedOn.
TemplateDraft TemplateDraft::editing(const templates::NoteTemplate& source) {
  return TemplateDraft(source.id, source.name, source.basedOn, source.sections, source.style);
}

// A given name is taken as it is, even when empty or too long; only a missing one goes through
// copyName(). problems() reports a bad one later.
TemplateDraft TemplateDraft::duplicating(const templates::NoteTemplate& source,
                                         std::optional<std::string> name) {
  return TemplateDraft(std::nullopt, name ? *name : copyName(source.name), source.id,
                       source.sections, source.style);
}

// Shortens the name, never the suffix, when both don't fit. If the limit were 20, a name of 18
// scalars would make 23 with the suffix, so its first 15 are kept and the result is exactly 20.
// The suffix is plain ASCII, so its byte size is also its scalar count.
std::string TemplateDraft::copyName(std::string_view name) {
  static constexpr std::string_view kSuffix = " copy";
  std::string whole = std::string(name) + std::string(kSuffix);
  if (unicode::scalarCount(whole) <= static_cast<std::size_t>(limits::nameMaxLength)) return whole;
  return std::string(unicode::firstScalars(name, limits::nameMaxLength - kSuffix.size())) +
         std::string(kSuffix);
}

std::string TemplateDraft::toneText() const { return style.tone.value_or(""); }

// Blank text means no tone at all. Other text is stored untrimmed, so a space typed between two
// words isn't lost on the way; asTemplate() trims it.
void TemplateDraft::setToneText(std::string_view text) {
  if (unicode::trimWhiteSpace(text).empty()) {
    style.tone.reset();
  } else {
    style.tone = std::string(text);
  }
}

std::string TemplateDraft::terminologyText() const { return joined(style.terminology); }
// One entry per line. Clearing the text leaves a single empty entry, which asTemplate() drops.
void TemplateDraft::setTerminologyText(std::string_view text) {
  style.terminology = splitLines(text);
}
std::string TemplateDraft::bannedPhrasesText() const { return joined(style.bannedPhrases); }
void TemplateDraft::setBannedPhrasesText(std::string_view text) {
  style.bannedPhrases = splitLines(text);
}

// Copies the style member by member, cleaning each text on the way, so a new style member has to
// be added here too or it is lost in the conversion.
templates::NoteTemplate TemplateDraft::asTemplate(std::string id,
                                                  std::optional<std::int64_t> updatedAt) const {
  templates::NoteTemplate t;
  t.id = std::move(id);
  t.updatedAt = updatedAt;
  t.basedOn = basedOn;
  t.name = trimmed(name);
  // Every section is kept, even one with a blank heading, so position i here is position i in the
  // draft. problems() relies on that when it reports heading and hint indexes.
  for (const auto& section : sections) {
    std::optional<std::string> hint;
    if (section.hint) {
      std::string h = trimmed(*section.hint);
      if (!h.empty()) hint = std::move(h);
    }
    t.sections.push_back(section.replacing(trimmed(section.heading), std::move(hint)));
  }
  t.style.verbosity = style.verbosity;
  if (style.tone) {
    std::string tone = trimmed(*style.tone);
    if (!tone.empty()) t.style.tone = std::move(tone);
  }
  t.style.terminology = trimmedNonEmpty(style.terminology);
  t.style.bannedPhrases = trimmedNonEmpty(style.bannedPhrases);
  return t;
}

TemplateFieldProblems TemplateDraft::problems() const {
  TemplateFieldProblems problems;
  const auto add = [&](TemplateField field, std::string message) {
    problems.push_back({field, std::move(message)});
  };

  const std::string shownName = trimmed(name);
  if (shownName.empty()) {
    add(TemplateField::of(Kind::name), "Give the template a name.");
  }
  // Measured in scalars, as in copyName(), so a name that function shortened passes this check.
  if (unicode::scalarCount(shownName) > static_cast<std::size_t>(limits::nameMaxLength)) {
    add(TemplateField::of(Kind::name),
        fmt::format("Names are limited to {} characters.", limits::nameMaxLength));
  }
  if (limits::containsLineBreak(shownName)) {
    add(TemplateField::of(Kind::name), "Names can't contain line breaks or control characters.");
  }

  // A draft without an id is checked under the id "draft", which also becomes the default id of
  // the store built further down.
  const templates::NoteTemplate t = asTemplate(templateId.value_or("draft"), std::nullopt);
  if (t.sections.empty()) {
    add(TemplateField::of(Kind::sections), "Add at least one section.");
  } else if (t.sections.size() > static_cast<std::size_t>(limits::maxSections)) {
    add(TemplateField::of(Kind::sections),
        fmt::format("A template can have at most {} sections.", limits::maxSections));
  }

  std::set<std::string> headingsSeen;
  for (std::size_t i = 0; i < t.sections.size(); ++i) {
    const auto& section = t.sections[i];
    const int index = static_cast<int>(i);
    // Headings are compared in their oneLine() form and in lower case, so "Next Steps" and "next
    // steps" clash. The later section gets the problem, not the first. An empty heading is never
    // put in the set, so two empty ones are both reported as empty and not as duplicates.
    const std::string folded = templates::TemplateText::oneLine(section.heading);
    if (folded.empty()) {
      add(TemplateField::heading(index), "Section headings can't be empty.");
    } else if (!headingsSeen.insert(unicode::lowercase(folded)).second) {
      add(TemplateField::heading(index), "Another section already uses this heading.");
    }
    // Not an else branch: a heading can be a duplicate and too long, and then shows both messages.
    if (characters(section.heading) > static_cast<std::size_t>(limits::headingMaxLength)) {
      add(TemplateField::heading(index),
          fmt::format("Headings are limited to {} characters.", limits::headingMaxLength));
    }
    if (section.hint &&
        characters(*section.hint) > static_cast<std::size_t>(limits::hintMaxLength)) {
      add(TemplateField::hint(index),
          fmt::format("Hints are limited to {} characters.", limits::hintMaxLength));
    }
  }

  if (t.style.tone && characters(*t.style.tone) > static_cast<std::size_t>(limits::toneMaxLength)) {
    add(TemplateField::of(Kind::tone),
        fmt::format("Tone is limited to {} characters.", limits::toneMaxLength));
  }
  if (t.style.terminology.size() > static_cast<std::size_t>(limits::maxTerminologyEntries)) {
    add(TemplateField::of(Kind::terminology),
        fmt::format("At most {} preferred terms.", limits::maxTerminologyEntries));
  }
  if (anyLongerThan(t.style.terminology, limits::terminologyEntryMaxLength)) {
    add(TemplateField::of(Kind::terminology),
        fmt::format("Each term is limited to {} characters.", limits::terminologyEntryMaxLength));
  }
  if (t.style.bannedPhrases.size() > static_cast<std::size_t>(limits::maxBannedPhrases)) {
    add(TemplateField::of(Kind::bannedPhrases),
        fmt::format("At most {} banned phrases.", limits::maxBannedPhrases));
  }
  if (anyLongerThan(t.style.bannedPhrases, limits::bannedPhraseMaxLength)) {
    add(TemplateField::of(Kind::bannedPhrases),
        fmt::format("Each phrase is limited to {} characters.", limits::bannedPhraseMaxLength));
  }

  // The library's own rules run last, so a field check always wins the
  // message shown under its field.
  if (problems.empty()) {
    // A store holding just this template, named as its own default. Other templates take no part,
    // so a conflict with one of them isn't found here.
    templates::TemplateStore alone;
    alone.defaultTemplateId = t.id;
    alone.templates = {t};
    for (const auto& problem : alone.validateForWrite()) {
      // The match is on the wording of the store's message. If that prefix changes, the problem
      // falls through to Kind::general and shows the store's raw text instead.
      if (problem.message.starts_with("composed prompt")) {
        add(TemplateField::of(Kind::composedPrompt),
            fmt::format("This template's instructions are too long for the model ({} characters "
                        "max). Shorten the hints, tone, or the lists below.",
                        limits::composedPromptMaxCharacters));
      } else {
        add(TemplateField::of(Kind::general), problem.message);
      }
    }
  }
  return problems;
}

}  // namespace klovi::app
