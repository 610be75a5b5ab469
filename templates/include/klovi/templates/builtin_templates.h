// BuiltinTemplates: the six note templates shipped with the system. They are
// always present, never stored in templates.json, and own the id prefix
// "builtin.". The standard template is the universal fallback and is
// summarized with the plain summary prompt.
//
// Thread-safe: the values are built once on first use and never change.
// References stay valid for the life of the process.
#pragma once

#include <string_view>
#include <vector>

#include "klovi/templates/note_template.h"

namespace klovi::templates::BuiltinTemplates {

inline constexpr std::string_view standardId = "builtin.standard";

const NoteTemplate& standard();
const NoteTemplate& meetingMinutes();
const NoteTemplate& oneOnOne();
const NoteTemplate& salesDiscovery();
const NoteTemplate& interviewResearch();
const NoteTemplate& journalDictation();

// The six, standard first and journal / dictation last.
const std::vector<NoteTemplate>& all();

// The built-in whose id equals `id` exactly (letter case counts, no
// trimming), or nullptr.
const NoteTemplate* templateById(std::string_view id);

}  // namespace klovi::templates::BuiltinTemplates
