/*
 * Turns the message of a failed destination check into a sentence that tells the user which
 * setting to change. A leading profile part is removed, unsupported connectors and Notion are
 * handled on their own, and the rest is looked up by connector and message prefix. Anything
 * unmatched gets a generic sentence. Connector ids are turned into readable labels here as well.
 */
#include "klovi/app/destinations/destination_check_wording.h"

#include <array>
#include <utility>

#include "klovi/templates/template_limits.h"

namespace klovi::app {
namespace {

// The views point at string literals, so the table owns no memory and stays valid for the whole
// run.
struct Row {
  std::string_view connector;
  std::string_view prefix;
  std::string_view sentence;
};

// Tried in order: the first prefix of the connector's rows wins.
constexpr std::array kRows = {
    Row{"obsidian", "missing config.vault_path",
        "No vault is chosen. Choose one from the \u201cFolder\u201d menu in General."},
    Row{"obsidian", "new_note_folder ",
        "Your vault's new-note folder must be a folder inside the vault."},
    Row{"obsidian", "vault_path ",
        "Klovi can't find your vault. Choose it again from the \u201cFolder\u201d menu in "
        "General."},
    Row{"markdown_folder", "missing config.folder_path",
        "No folder is chosen. Choose one with \u201cChoose folder\u2026\u201d in General."},
    Row{"markdown_folder", "folder_path is not an existing directory",
        "Klovi can't find your folder. Choose it again with \u201cChoose folder\u2026\u201d in "
        "General."},
    Row{"markdown_folder", "folder_path ",
        "Klovi can't use that folder path. Choose the folder again with \u201cChoose "
        "folder\u2026\u201d in General."},
    Row{"markdown_folder", "filename_pattern ",
        "That note name pattern won't work. Fix it under \u201cNote name\u201d in General."},
    Row{"markdown_folder", "mode \"append\" requires config.append_note",
        "Give the note a name under \u201cNote name\u201d in General."},
    Row{"markdown_folder", "append_note ",
        "That note name won't work. Use a plain file name under \u201cNote name\u201d in General."},
    Row{"markdown_folder", "mode must be ",
        "Choose an option under \u201cFor each meeting\u201d in General."},
    Row{"apple_notes", "append_mode ",
        "Choose an option under \u201cQuick notes go to\u201d in General."},
    Row{"apple_notes", "needs config.account_id or config.account_name",
        "Set up Apple Notes again with the button on the \u201cFolder\u201d row in General."},
    Row{"apple_notes", "needs config.folder_id or config.folder_name",
        "Set up Apple Notes again with the button on the \u201cFolder\u201d row in General."},
};

constexpr std::string_view kNotionSentence =
    "Choose your Notion page again under \u201cPage\u201d in General.";

}  // namespace

std::string DestinationCheckWording::sentence(std::string_view connector,
                                              const std::optional<std::string>& message) {
  std::string_view text = message ? std::string_view(*message) : std::string_view();
  // For example, "profile work: vault_path is gone" becomes "vault_path is gone" and then matches
  // the vault_path row. The rows match from the start of the text, so without this step no message
  // with a profile part would be found. If no colon and space follow, the text stays whole.
  if (text.starts_with("profile ")) {
    if (const auto colon = text.find(": "); colon != std::string_view::npos) {
      text.remove_prefix(colon + 2);
    }
  }
  // Tested before anything specific to a connector, so it also covers Notion and ids that have no
  // rows.
  if (text.starts_with("no connector for ")) {
    return "Klovi can't deliver to " + ConnectorLabel::of(connector) +
           " in this version. Choose another under \u201cSave to\u201d in General.";
  }
  // Notion messages are not told apart: any text leads to the page sentence, and a missing or
  // empty message to the generic one.
  if (connector == "notion") {
    return std::string(text.empty() ? kGeneric : kNotionSentence);
  }
  // Order matters where prefixes overlap. "folder_path is not an existing directory" also starts
  // with "folder_path ", so the longer prefix must stay ahead or its sentence would never be
  // chosen.
  for (const Row& row : kRows) {
    if (row.connector == connector && text.starts_with(row.prefix)) {
      return std::string(row.sentence);
    }
  }
  return std::string(kGeneric);
}

// A hint appears only for a name that is empty or all whitespace; one other character is enough to
// suppress it.
std::optional<std::string> DestinationCheckWording::appendNoteHint(std::string_view name) {
  if (name.find_first_not_of(" \t\n\r\v\f") != std::string_view::npos) return std::nullopt;
  return "Give the note a name. Klovi appends each meeting to it.";
}

std::string ConnectorLabel::of(std::string_view connectorId) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLabels = {{
      {"obsidian", "Obsidian vault"},
      {"markdown_folder", "Markdown folder"},
      {"apple_notes", "Apple Notes"},
      {"notion", "Notion"},
  }};
  for (const auto& [id, label] : kLabels) {
    if (id == connectorId) return std::string(label);
  }
  // An id without a label is shown itself, but passed through displaySafe because it may hold
  // arbitrary text.
  return templates::TemplateLimits::displaySafe(connectorId, 64);
}

}  // namespace klovi::app
