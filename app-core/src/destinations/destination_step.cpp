/*
 * Defines the vocabulary of the destination step: its kinds and modes as strings, the connector
 * behind each kind, and the config keys each connector owns. The merge rules use those keys to lay
 * a new choice over a stored profile without losing settings the step does not manage. Going the
 * other way, a stored Notion profile can be read back into a selection. The code that writes a
 * choice to disk builds on these rules, so a key added to a profile there needs its place here as
 * well.
 */
#include "klovi/app/destinations/destination_step.h"

#include "klovi/app/notion/notion_selection.h"
#include "klovi/delivery/core/notion_id.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DestinationProfile;

}  // namespace

// These strings name the step's kinds and differ from connector names: "markdownFolder" here,
// "markdown_folder" there. The two sets must not be mixed in comparisons.
std::string_view DestinationStep::rawValue(Kind kind) {
  switch (kind) {
    case Kind::obsidian:
      return "obsidian";
    case Kind::markdownFolder:
      return "markdownFolder";
    case Kind::appleNotes:
      return "appleNotes";
    case Kind::notion:
      return "notion";
  }
  return {};
}

// Searches through rawValue, so both directions share one table. An unknown string gives nothing
// rather than a default.
std::optional<DestinationStep::Kind> DestinationStep::kindFromRaw(std::string_view raw) {
  for (const Kind kind : kAllKinds) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

ConnectorType DestinationStep::connectorType(Kind kind) {
  switch (kind) {
    case Kind::obsidian:
      return ConnectorType::obsidian;
    case Kind::markdownFolder:
      return ConnectorType::markdownFolder;
    case Kind::appleNotes:
      return ConnectorType::appleNotes;
    case Kind::notion:
      return ConnectorType::notion;
  }
  return ConnectorType::obsidian;
}

std::vector<DestinationStep::Kind> DestinationStep::offered(bool notionEnabled) {
  std::vector<Kind> kinds = {Kind::obsidian, Kind::markdownFolder, Kind::appleNotes};
  if (notionEnabled) kinds.push_back(Kind::notion);
  return kinds;
}

std::string_view DestinationStep::rawValue(FolderMode mode) {
  return mode == FolderMode::append ? "append" : "create";
}

std::optional<DestinationStep::FolderMode> DestinationStep::folderModeFromRaw(
    std::string_view raw) {
  if (raw == "create") return FolderMode::create;
  if (raw == "append") return FolderMode::append;
  return std::nullopt;
}

// The vault is built from the env member, not from the moved-from parameter, so env has to be
// declared before vault in the class. Members are initialised in declaration order, whatever this
// list says.
DestinationStep::DestinationStep(platform::Services& sys, library::RefusalLog& refusals,
                                 AppEnvironment environment,
                                 std::map<std::string, std::string> process, Setup given)
    : env(std::move(environment)),
      processEnv(std::move(process)),
      setup(std::move(given)),
      vault(sys, refusals, env),
      sys_(sys),
      refusals_(refusals) {}

DestinationStep::DestinationStep(platform::Services& sys, library::RefusalLog& refusals,
                                 AppEnvironment environment,
                                 std::map<std::string, std::string> process)
    : DestinationStep(sys, refusals, std::move(environment), std::move(process), Setup{}) {}

// Any mode other than "weekly" or "note" means daily, which covers "periodic" as well as an empty
// or unknown value.
NotionQuickNotePlacement DestinationStep::NotionSelection::placement() const {
  if (appendMode == "weekly") return NotionQuickNotePlacement::weekly;
  if (appendMode == "note") return NotionQuickNotePlacement::pinned;
  return NotionQuickNotePlacement::daily;
}

// The keys a new choice replaces as a group: merged erases them before copying, so a value the new
// choice leaves out does not survive. Switching a folder from append to create, for example, drops
// the old append_note.
std::set<std::string> DestinationStep::ownedConfigKeys(ConnectorType connector) {
  switch (connector) {
    case ConnectorType::obsidian:
      return {"vault_path"};
    case ConnectorType::markdownFolder:
      return {"folder_path", "mode", "filename_pattern", "append_note"};
    case ConnectorType::appleNotes:
      return {"account_id",  "account_name",   "folder_id",        "folder_name",
              "append_mode", "append_note_id", "append_note_title"};
    case ConnectorType::notion:
      // Not append_mode or append_note_title: a replacement always writes
      // the mode, and a pinned page's title outlives a periodic choice.
      return {"data_source_id", "parent_page_id", "workspace_name", "page_title"};
    case ConnectorType::fake:
      return {};
  }
  return {};
}

// Lays a new choice over a stored profile of the same connector. Config keys outside the owned set
// survive unless the replacement sets them, and an existing template wins over the new one. The id
// comes from the replacement, so a caller that wants to keep the stored id must restore it. With
// different connectors nothing is carried over.
DestinationProfile DestinationStep::merged(const DestinationProfile& existing,
                                           const DestinationProfile& replacement) {
  if (existing.connector != replacement.connector) return replacement;
  DestinationProfile out;
  out.profileId = replacement.profileId;
  out.connector = replacement.connector;
  out.displayName = replacement.displayName;
  out.config = existing.config;
  for (const auto& key : ownedConfigKeys(replacement.connector)) out.config.erase(key);
  for (const auto& [key, value] : replacement.config) out.config.insert_or_assign(key, value);
  // A Notion credential reference names the chosen workspace, so it must follow the new choice.
  // For the other connectors a stored reference is kept.
  if (replacement.connector == ConnectorType::notion) {
    out.credentialRef = replacement.credentialRef;
  } else {
    out.credentialRef = existing.credentialRef ? existing.credentialRef : replacement.credentialRef;
  }
  out.templateId = existing.templateId ? existing.templateId : replacement.templateId;
  return out;
}

// The exact keys writeObsidianSelection and writeFolderSelection put in a profile. Keep them in
// step: a key added there but not here makes isRebuildableByThePicker reject the profile. The
// append_note key belongs only in append mode.
std::optional<std::set<std::string>> DestinationStep::pickerConfigShape(
    const DestinationProfile& profile) {
  if (profile.connector == ConnectorType::obsidian) return std::set<std::string>{"vault_path"};
  if (profile.connector != ConnectorType::markdownFolder) return std::nullopt;
  std::set<std::string> keys = {"folder_path", "mode", "filename_pattern"};
  if (profile.configString("mode") == "append") keys.insert("append_note");
  return keys;
}

// Reads a stored profile back into a selection, or nothing if the workspace, table or page cannot
// be identified. Missing names and titles become empty strings instead of failing the read.
std::optional<DestinationStep::NotionSelection> DestinationStep::notionSelectionOf(
    const DestinationProfile& profile) {
  if (profile.connector != ConnectorType::notion || !profile.credentialRef ||
      !profile.credentialRef->starts_with(kNotionCredentialPrefix)) {
    return std::nullopt;
  }
  const std::string workspace = profile.credentialRef->substr(kNotionCredentialPrefix.size());
  // The workspace id must already be in canonical form, as writeNotionSelection stores it. The
  // table and page ids below are more lenient: they are converted.
  if (delivery::NotionID::canonical(workspace) != workspace) return std::nullopt;
  const auto dataSource = profile.configString("data_source_id");
  const auto page = profile.configString("parent_page_id");
  const auto canonicalSource =
      dataSource ? delivery::NotionID::canonical(*dataSource) : std::nullopt;
  const auto canonicalPage = page ? delivery::NotionID::canonical(*page) : std::nullopt;
  if (!canonicalSource || !canonicalPage) return std::nullopt;
  NotionSelection selection;
  selection.workspaceID = workspace;
  selection.workspaceName = profile.configString("workspace_name").value_or("");
  selection.pageID = *canonicalPage;
  selection.pageTitle = profile.configString("page_title").value_or("");
  selection.dataSourceID = *canonicalSource;
  const auto mode = profile.configString("append_mode");
  // A missing or unknown mode becomes "periodic", the same rule the commit applies when it writes
  // the mode.
  selection.appendMode = mode == "note" || mode == "weekly" ? *mode : "periodic";
  selection.appendNoteTitle = profile.configString("append_note_title").value_or("");
  return selection;
}

}  // namespace klovi::app
