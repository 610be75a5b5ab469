// app::TemplateDraft: the editable form of a note template. The template
// editor works on a draft, the live preview runs one before it is saved,
// and the templates model turns a valid one into a stored NoteTemplate.
// problems() decides whether a draft may be saved or previewed; each
// problem names the editor field it belongs to, so the editor can show the
// message under that field.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/templates/note_template.h"
#include "klovi/templates/style_rules.h"
#include "klovi/templates/template_section.h"

namespace klovi::app {

// The editor field a problem belongs to.
struct TemplateField {
  enum class Kind {
    sectionHeading,  // `section`: the section's index from 0
    sectionHint,     // `section`: the section's index from 0
    name,
    sections,  // the section list as a whole
    tone,
    terminology,
    bannedPhrases,
    composedPrompt,  // the size of the whole prompt
    general,         // anything else
  };
  Kind kind = Kind::general;
  int section = 0;  // meaningful for the two section kinds

  static TemplateField of(Kind kind) { return {kind, 0}; }
  static TemplateField heading(int index) { return {Kind::sectionHeading, index}; }
  static TemplateField hint(int index) { return {Kind::sectionHint, index}; }

  friend bool operator==(const TemplateField&, const TemplateField&) = default;
};

struct TemplateFieldProblem {
  TemplateField field;
  std::string message;

  // The field's case name, "(index)" for the two section kinds, "-", the
  // message: "sectionHint(3)-Hints are limited to 240 characters."
  std::string id() const;

  friend bool operator==(const TemplateFieldProblem&, const TemplateFieldProblem&) = default;
};

using TemplateFieldProblems = std::vector<TemplateFieldProblem>;

// The messages of the problems of exactly `field`, in list order.
std::vector<std::string> messagesFor(const TemplateFieldProblems& problems, TemplateField field);
// The messages of the `general` problems, in list order (composedPrompt
// ones are reached through messagesFor only).
std::vector<std::string> unattributedMessages(const TemplateFieldProblems& problems);

struct TemplateDraft {
  std::optional<std::string> templateId;  // none for a new template or a copy
  std::string name;                       // as typed
  std::optional<std::string> basedOn;
  std::vector<templates::TemplateSection> sections;
  templates::StyleRules style;

  TemplateDraft() = default;
  TemplateDraft(std::optional<std::string> templateId, std::string name,
                std::optional<std::string> basedOn,
                std::vector<templates::TemplateSection> sections, templates::StyleRules style);

  // Editing `source`: its id, name, basedOn, sections and style (its update
  // time is not carried).
  static TemplateDraft editing(const templates::NoteTemplate& source);
  // A copy of `source`: no id, `name` or else copyName(source.name),
  // basedOn the source's id, its sections and style.
  static TemplateDraft duplicating(const templates::NoteTemplate& source,
                                   std::optional<std::string> name = std::nullopt);

  // `name` + " copy" when that has at most 64 Unicode scalars; else the
  // first 59 scalars of `name` + " copy".
  static std::string copyName(std::string_view name);

  // The tone, or "" when there is none. Setting stores the text as typed,
  // or no tone when it is blank.
  std::string toneText() const;
  void setToneText(std::string_view text);
  // The terms joined with "\n"; setting splits at every "\n" and keeps
  // every piece as it stands, empty ones included.
  std::string terminologyText() const;
  void setTerminologyText(std::string_view text);
  std::string bannedPhrasesText() const;
  void setBannedPhrasesText(std::string_view text);

  // The ordered problem list; empty means the draft may be saved.
  TemplateFieldProblems problems() const;

  // The template the draft stands for, with `id` and `updatedAt` (whole
  // seconds since 1970): texts trimmed of white space and line breaks, a
  // blank hint or tone dropped, blank terms and phrases dropped, every
  // section kept.
  templates::NoteTemplate asTemplate(std::string id, std::optional<std::int64_t> updatedAt) const;

  friend bool operator==(const TemplateDraft&, const TemplateDraft&) = default;
};

}  // namespace klovi::app
