// Helpers shared by the template library's tests: fixture files, a private
// temporary folder, and short builders for templates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "klovi/templates/note_template.h"

namespace klovi::templates::testing {

// The bytes of tests/fixtures/<name>; fails the test when unreadable.
std::string readFixture(const std::string& name);

// A fresh folder under the system's temporary directory, removed with all
// its contents when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A template with the given id and one section per heading (no hints).
NoteTemplate makeTemplate(std::string id, std::vector<TemplateSection> sections = {});

// `text` repeated to `count` bytes' worth of copies.
std::string repeat(const std::string& text, std::size_t count);

}  // namespace klovi::templates::testing
