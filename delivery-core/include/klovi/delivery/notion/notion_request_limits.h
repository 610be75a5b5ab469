// NotionRequestLimits: the per-request limits of the Notion API, checked on
// a finished JSON body before it is sent, in one pass over its bytes (no
// document tree): body size, items per array, blocks in all "children"
// arrays together, nesting of "children", and UTF-16 units per rich-text
// run. An empty list of violations means the body may be sent.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::delivery {

class NotionRequestLimits {
 public:
  NotionRequestLimits() = delete;

  static constexpr std::size_t maxBodyBytes = 512000;
  static constexpr std::size_t maxArrayItems = 100;
  static constexpr std::size_t maxBlocks = 1000;
  static constexpr std::size_t maxChildrenDepth = 3;
  static constexpr std::size_t maxRunUnits = 2000;
  static constexpr std::size_t maxReportedViolations = 100;
  // Containers open at once beyond this make the body unreadable.
  static constexpr std::size_t maxNesting = 256;

  struct Violation {
    enum class Kind { bodyBytes, arrayItems, blocks, childrenDepth, runUnits, notJSON };
    Kind kind = Kind::notJSON;
    std::string path;       // arrayItems, childrenDepth, runUnits
    std::size_t count = 0;  // bytes, items, blocks, depth or units

    static Violation bodyBytes(std::size_t bytes) { return {Kind::bodyBytes, "", bytes}; }
    static Violation arrayItems(std::string path, std::size_t count) {
      return {Kind::arrayItems, std::move(path), count};
    }
    static Violation blocks(std::size_t count) { return {Kind::blocks, "", count}; }
    static Violation childrenDepth(std::string path, std::size_t depth) {
      return {Kind::childrenDepth, std::move(path), depth};
    }
    static Violation runUnits(std::string path, std::size_t units) {
      return {Kind::runUnits, std::move(path), units};
    }
    static Violation notJSON() { return {Kind::notJSON, "", 0}; }

    // "600000 bytes (limit 512000)", "children holds 101 items (limit 100)", ...
    std::string description() const;
    friend bool operator==(const Violation&, const Violation&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Violation& violation) {
      return out << violation.description();
    }
  };

  // What keeps `body` from being sent, in scan order (bodyBytes first,
  // blocks last); empty when it may be sent. A body that is not one
  // well-formed JSON object gives notJSON (after bodyBytes when the size
  // also breaks its limit). At most 100 entries come from the scan itself.
  static std::vector<Violation> violations(std::string_view body);
};

}  // namespace klovi::delivery
