// app::DestinationCheckWording and ConnectorLabel: the one sentence a user
// reads for a destination whose check failed, naming the control that
// fixes it, and the name of a connector for people.
//
// Threading: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

class DestinationCheckWording {
 public:
  DestinationCheckWording() = delete;

  static constexpr std::string_view kGeneric =
      "Klovi can't use this destination as set up. Choose it again under \u201cSave to\u201d in "
      "General.";

  // The sentence for a check `message` (none counts as empty) about a
  // profile of `connector`: chosen by the message's opening words within
  // the connector's table, kGeneric when nothing matches. A "profile <id>: "
  // prefix is dropped first.
  static std::string sentence(std::string_view connector,
                              const std::optional<std::string>& message);

  // The hint under an append note's name field: given only while the name
  // is blank.
  static std::optional<std::string> appendNoteHint(std::string_view name);
};

class ConnectorLabel {
 public:
  ConnectorLabel() = delete;

  // "Obsidian vault", "Markdown folder", "Apple Notes", "Notion"; any other
  // id made display-safe (at most 64 characters, no line breaks).
  static std::string of(std::string_view connectorId);
};

}  // namespace klovi::app
