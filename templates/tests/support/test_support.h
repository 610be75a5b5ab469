// Helpers shared by the template library's tests: fixture files and short
// builders for templates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "klovi/templates/note_template.h"

namespace klovi::templates::testing {

// The bytes of tests/fixtures/<name>; fails the test when unreadable.
std::string readFixture(const std::string& name);

// A template with the given id and one section per heading (no hints).
NoteTemplate makeTemplate(std::string id, std::vector<TemplateSection> sections = {});

// `text` repeated to `count` bytes' worth of copies.
std::string repeat(const std::string& text, std::size_t count);

}  // namespace klovi::templates::testing
