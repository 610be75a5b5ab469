/*
 * Holds the fixed set of ready-made note templates and hands out references to them. The list is
 * built in one step on first use, inside a function-local static, and is const from then on, so
 * references and pointers into it stay valid until static objects are destroyed, and several
 * threads may share them. The named accessors pick entries by position, while templateById()
 * compares ids, so the order of the list matters as much as its contents.
 */
#include "klovi/templates/builtin_templates.h"

#include <utility>

namespace klovi::templates::BuiltinTemplates {

namespace {

// The text between the backticks has a second use: PlaceholderEcho::matcher() cuts it out as an
// example of its own, so a summary line that merely copies it can be recognised. Keep the
// backticks paired and the example shaped like a list item, or that stops working.
constexpr const char* kOwnerTaskDueHint =
    "checkbox bullets, `- [ ] Owner \u2014 task`, including any due date mentioned";

// Leaving out fills ties the section to no TemplateFill through this field; its heading can still
// be matched by claims(), as "Next Steps" is for actionItems.
TemplateSection section(const char* heading, const char* hint, bool required,
                        std::optional<TemplateFill> fills = std::nullopt) {
  return TemplateSection(heading, std::string(hint), required, fills);
}

// Sets only the id, name, sections and tone; other fields keep the defaults of NoteTemplate. The
// sections are taken by value and moved, which saves a second copy of each list written below.
NoteTemplate make(const char* id, const char* name, std::optional<std::string> tone,
                  std::vector<TemplateSection> sections) {
  NoteTemplate t;
  t.id = id;
  t.name = name;
  t.sections = std::move(sections);
  t.style.tone = std::move(tone);
  return t;
}

struct Builtins {
  std::vector<NoteTemplate> all;
};

const Builtins& builtins() {
  static const Builtins instance = [] {
    Builtins b;
    // This entry must stay first, since standard() reads index 0. A new template goes at the end
    // with an accessor of its own; putting it in between would make the later accessors return the
    // wrong entry.
    b.all.push_back(make("builtin.standard", "Standard", std::nullopt, {}));
    b.all.push_back(make(
        "builtin.meeting-minutes", "Meeting minutes", std::nullopt,
        {
            section("TL;DR",
                    "one or two sentences on what this meeting was about and where it landed",
                    true),
            section("Attendees", "who spoke, by name where the transcript makes it clear", false),
            section("Decisions", "what was decided, with the stated reason where there was one",
                    true, TemplateFill::decisions),
            section("Action Items", kOwnerTaskDueHint, true, TemplateFill::actionItems),
            section("Open Questions", "raised but not resolved", false),
            section("Next Meeting", "date, time or trigger, only if one was actually agreed",
                    false),
        }));
    b.all.push_back(make(
        "builtin.one-on-one", "One-on-one",
        "warm and plain \u2014 this is a personal conversation, not a status report",
        {
            section("TL;DR", "one or two sentences on the tone and substance of the conversation",
                    true),
            section("Wins", "what went well since the last conversation", false),
            section("Blockers", "what is in the way, and who owns unblocking it", false),
            section("Feedback", "feedback given or received, in the words it was given in", false),
            section("Growth & Career", "development, ambitions, or role conversations", false),
            section("Action Items", kOwnerTaskDueHint, true, TemplateFill::actionItems),
        }));
    b.all.push_back(make(
        "builtin.sales-discovery", "Sales discovery",
        "factual \u2014 record what the buyer said, not how the call felt",
        {
            section("TL;DR", "one or two sentences on the account and where the deal stands", true),
            section("Pain & Impact",
                    "the problem in the buyer's own words, and what it is costing them", true),
            section("Current Solution",
                    "what they use today, including \"nothing\" or a spreadsheet", false),
            section("Decision Process", "who decides, what the steps are, and the timeline given",
                    false),
            section("Budget & Constraints",
                    "money, procurement, security or compliance blockers mentioned", false),
            section("Objections", "doubts raised, and how they were answered", false),
            section("Next Steps",
                    "checkbox bullets, `- [ ] Owner \u2014 task`, with the date agreed", true),
        }));
    b.all.push_back(make(
        "builtin.interview-research", "Interview / user research",
        "report what was said, not what it implies \u2014 keep interpretation out of the findings",
        {
            section("TL;DR", "one or two sentences on who this was and the headline finding", true),
            section("Participant Context",
                    "role, team, and how they use the thing being researched", false),
            section("Findings", "what was learned, one bullet per finding", true),
            section("Quotes", "verbatim quotes worth carrying forward, attributed", true),
            section("Pain Points", "friction, workarounds, and abandoned attempts", false),
            section("Follow-ups", "checkbox bullets, `- [ ] Owner \u2014 task`", false),
        }));
    b.all.push_back(make(
        "builtin.journal-dictation", "Journal / dictation",
        "keep the speaker's own voice and first person \u2014 this is their notebook",
        {
            section("TL;DR", "one or two sentences on what the speaker was working through", true),
            section("Todos",
                    "checkbox bullets, `- [ ] me \u2014 task`, including any date mentioned",
                    false),
            section("Ideas", "thoughts worth keeping, one bullet each", false),
            section("Open Loops", "things left unresolved or still being decided", false),
            section("Notes", "anything substantive that fits nowhere else", false),
        }));
    return b;
  }();
  return instance;
}

}  // namespace

const NoteTemplate& standard() { return builtins().all[0]; }
const NoteTemplate& meetingMinutes() { return builtins().all[1]; }
const NoteTemplate& oneOnOne() { return builtins().all[2]; }
const NoteTemplate& salesDiscovery() { return builtins().all[3]; }
const NoteTemplate& interviewResearch() { return builtins().all[4]; }
const NoteTemplate& journalDictation() { return builtins().all[5]; }

const std::vector<NoteTemplate>& all() { return builtins().all; }

// A linear search over the six entries. Returns a pointer into the static list, which the caller
// must not delete, or null when no id matches. Ids are compared exactly, so "Builtin.standard"
// finds nothing.
const NoteTemplate* templateById(std::string_view id) {
  for (const NoteTemplate& t : builtins().all) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

}  // namespace klovi::templates::BuiltinTemplates
