// NotionKloviID: the identifier a note's Notion page carries in its "Klovi
// ID" property, derived from the artifact id alone, so every process and
// every retry of one note finds the same page: "klovi-" and two lanes of 16
// lowercase hexadecimal digits, each the 64-bit FNV-1a of a fixed domain
// label, a 0x00 byte and the artifact id.
//
// Threading: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::delivery {

class NotionKloviID {
 public:
  NotionKloviID() = delete;

  // The two lane labels; never change them, or pages made before stop
  // being found.
  static constexpr std::string_view firstLaneDomain = "klovi.notion.page.lane-1";
  static constexpr std::string_view secondLaneDomain = "klovi.notion.page.lane-2";

  // 38 characters: "klovi-" and the two lanes.
  static std::string make(std::string_view artifactId);
  // 16 lowercase hexadecimal digits.
  static std::string lane(std::string_view artifactId, std::string_view domain);
};

}  // namespace klovi::delivery
