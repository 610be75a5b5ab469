/*
 * Reads fixture files and builds small templates and repeated strings for the tests.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace klovi::templates::testing {

std::string readFixture(const std::string& name) {
  // Binary mode keeps CRLF as stored, where Windows text mode would turn it into LF.
  std::ifstream in(std::string(KLOVI_TEMPLATES_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

NoteTemplate makeTemplate(std::string id, std::vector<TemplateSection> sections) {
  NoteTemplate t;
  // The name is copied before the id is moved from; in the other order it would get an unspecified
  // string.
  t.name = id;
  t.id = std::move(id);
  t.sections = std::move(sections);
  return t;
}

std::string repeat(const std::string& text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

}  // namespace klovi::templates::testing
