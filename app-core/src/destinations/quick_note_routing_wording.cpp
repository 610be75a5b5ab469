/*
 * Turns a quick note's routing into the words shown to the user. One value type, the send naming,
 * is resolved from the destinations store and supplies button labels and help; the other, the
 * destination wording, builds full sentences around a place name. Their kinds correspond one to
 * one and convert both ways. Vault is the common fallback: most switches let it break out to the
 * final return.
 */
#include "klovi/app/destinations/quick_note_routing_wording.h"

#include "klovi/delivery/core/destination_profile_store.h"

namespace klovi::app {

// An unconfigured route counts as a file destination, but an unreadable store becomes unknown.
// QuickNoteSendNaming::resolve differs here: it names the vault in both cases.
QuickNoteDestinationKind destinationKind(const QuickNoteRouting::Resolution& resolution) {
  using Kind = QuickNoteRouting::Resolution::Kind;
  switch (resolution.kind) {
    case Kind::appleNotes:
      return QuickNoteDestinationKind::appleNotes;
    case Kind::notion:
      return QuickNoteDestinationKind::notion;
    case Kind::fileFamily:
    case Kind::unconfigured:
      return QuickNoteDestinationKind::fileFamily;
    case Kind::unreadable:
      break;
  }
  return QuickNoteDestinationKind::unknown;
}

QuickNoteSendNaming QuickNoteSendNaming::resolve(const std::map<std::string, std::string>& env,
                                                 bool notionEnabled, UserDefaults* defaults,
                                                 platform::FileSystem& fs,
                                                 platform::Environment& system) {
  using RKind = QuickNoteRouting::Resolution::Kind;
  const QuickNoteRouting::Resolution resolution =
      QuickNoteRouting::resolve(env, notionEnabled, defaults, fs, system);
  switch (resolution.kind) {
    case RKind::appleNotes:
      return Kind::notes;
    case RKind::notion:
      return Kind::notion;
    // The fileFamily kind doesn't tell a notes folder from a vault, so this case goes on to look
    // up the profile's connector.
    case RKind::fileFamily:
      break;
    case RKind::unconfigured:
    case RKind::unreadable:
      return Kind::vault;
  }
  // The store is read again: the destinations file may have changed since
  // the resolution, and a profile gone by now names the vault.
  auto store = delivery::DestinationProfileLoader::load(env, fs, system);
  if (!store) return Kind::vault;
  const delivery::DestinationProfile* profile = store->profile(resolution.profileId);
  if (profile == nullptr) return Kind::vault;
  // Every connector other than markdownFolder is called a vault, including a Notion profile that
  // was routed as fileFamily because Notion is disabled.
  return profile->connector == delivery::ConnectorType::markdownFolder ? Kind::folder : Kind::vault;
}

// Comparing an empty optional with the literal is false, so a note with no recorded connector is
// named a vault.
QuickNoteSendNaming QuickNoteSendNaming::fileHome(const std::optional<std::string>& connector) {
  return connector == "markdown_folder" ? Kind::folder : Kind::vault;
}

// The switch has no default, so a kind added later without its own case would read as the vault
// here and in the other label methods.
std::string_view QuickNoteSendNaming::sendLabel() const {
  switch (kind_) {
    case Kind::folder:
      return "Send to folder";
    case Kind::notes:
      return "Send to Notes";
    case Kind::notion:
      return "Send to Notion";
    case Kind::vault:
      break;
  }
  return "Send to vault";
}

// Uses the short name "Notes", whereas QuickNoteDestinationWording::sentLabel says "Sent to Apple
// Notes"; changing one does not change the other.
std::string_view QuickNoteSendNaming::sentLabel() const {
  switch (kind_) {
    case Kind::folder:
      return "Sent to folder";
    case Kind::notes:
      return "Sent to Notes";
    case Kind::notion:
      return "Sent to Notion";
    case Kind::vault:
      break;
  }
  return "Sent to vault";
}

std::string_view QuickNoteSendNaming::sendHelp() const {
  switch (kind_) {
    case Kind::folder:
      return "Send this note to your folder (Ctrl+Enter)";
    case Kind::notes:
      return "Send this note to Notes (Ctrl+Enter)";
    case Kind::notion:
      return "Send to Notion (Ctrl+Enter)";
    case Kind::vault:
      break;
  }
  return "Send this note to your vault (Ctrl+Enter)";
}

std::string_view QuickNoteSendNaming::sentUnopenableHelp() const {
  switch (kind_) {
    case Kind::folder:
      return "Already sent to your folder. Klovi can't find the note it went to";
    case Kind::notes:
      return "Already sent to Notes. Klovi can't find the note it went to";
    case Kind::notion:
      return "Sent. Klovi can't find the page.";
    case Kind::vault:
      break;
  }
  return "Already sent to your vault. Klovi can't find the note it went to";
}

// Each case sets kind_ itself and nothing follows the switch, so a new naming kind needs a case
// here as well as one in naming(), the reverse mapping.
QuickNoteDestinationWording::QuickNoteDestinationWording(QuickNoteSendNaming naming) {
  switch (naming.kind()) {
    case QuickNoteSendNaming::Kind::vault:
      kind_ = Kind::vault;
      break;
    case QuickNoteSendNaming::Kind::folder:
      kind_ = Kind::folder;
      break;
    case QuickNoteSendNaming::Kind::notes:
      kind_ = Kind::appleNotes;
      break;
    case QuickNoteSendNaming::Kind::notion:
      kind_ = Kind::notion;
      break;
  }
}

// Undoes the constructor's mapping: wording built from notes becomes appleNotes and comes back as
// notes.
QuickNoteSendNaming QuickNoteDestinationWording::naming() const {
  switch (kind_) {
    case Kind::appleNotes:
      return QuickNoteSendNaming::Kind::notes;
    case Kind::folder:
      return QuickNoteSendNaming::Kind::folder;
    case Kind::notion:
      return QuickNoteSendNaming::Kind::notion;
    case Kind::vault:
      break;
  }
  return QuickNoteSendNaming::Kind::vault;
}

// The name is worded to sit in the middle of a sentence, after "to" or "in", which is why "your
// folder" and "your vault" start in lower case.
std::string_view QuickNoteDestinationWording::place() const {
  switch (kind_) {
    case Kind::appleNotes:
      return "Apple Notes";
    case Kind::folder:
      return "your folder";
    case Kind::notion:
      return "Notion";
    case Kind::vault:
      break;
  }
  return "your vault";
}

// Apple Notes and Notion also read as "your vault" here, so the messages built on this suit file
// destinations; those that may concern any destination use place().
std::string_view QuickNoteDestinationWording::fileHome() const {
  return kind_ == Kind::folder ? "your folder" : "your vault";
}

std::string QuickNoteDestinationWording::sentLabel() const {
  return "Sent to " + std::string(place());
}

std::string QuickNoteDestinationWording::metaFragment() const {
  return "sent to " + std::string(place());
}

// Reduces any naming to one of the two file homes: notes and notion both become vault, because the
// caller has already decided that the note landed in a file.
QuickNoteDestinationWording QuickNoteDestinationWording::fileLanding(QuickNoteSendNaming naming) {
  return naming.kind() == QuickNoteSendNaming::Kind::folder ? Kind::folder : Kind::vault;
}

// The order of checks sets the priority. An unsent note has no wording whatever else is passed,
// Notion wins over a placement, and the naming matters only when neither applies.
std::optional<QuickNoteDestinationWording> QuickNoteDestinationWording::sent(
    const std::optional<QuickNoteSentPlacement>& placement, bool sent, QuickNoteSendNaming naming,
    bool notion) {
  if (!sent) return std::nullopt;
  if (notion) return QuickNoteDestinationWording(Kind::notion);
  // The presence of a placement is enough. QuickNoteOpenDecision::appleNotesPlacement returns an
  // empty one for a note that went to Apple Notes but can't be located, and that note must still
  // be described as sent there.
  if (placement) return QuickNoteDestinationWording(Kind::appleNotes);
  return fileLanding(naming);
}

// A recorded destination decides the text, even if the current naming has since changed: a note
// sent to Apple Notes is described that way although sends now go to a folder. The naming is used
// only when there is no record.
std::string QuickNoteDestinationWording::deleteConfirmation(
    const std::optional<QuickNoteDestinationWording>& sentTo, QuickNoteSendNaming naming) {
  if (sentTo) {
    if (sentTo->kind() == Kind::notion) {
      return "Removes the note from Klovi. Nothing changes in Notion.";
    }
    const std::string place(sentTo->place());
    return "This removes the note from Klovi. You sent it to " + place +
           " earlier, and deleting it here doesn't touch anything in " + place + ".";
  }
  // Starts as the vault, so that case below has nothing to assign; the Notion case returns a text
  // of its own without using this.
  std::string_view unsentPlace = "your vault";
  switch (naming.kind()) {
    case QuickNoteSendNaming::Kind::notion:
      return "Removes the note from Klovi. Klovi has no record of sending it.";
    case QuickNoteSendNaming::Kind::notes:
      unsentPlace = "Apple Notes";
      break;
    case QuickNoteSendNaming::Kind::folder:
      unsentPlace = "your folder";
      break;
    case QuickNoteSendNaming::Kind::vault:
      break;
  }
  return "This removes the note from Klovi. Klovi has no record of sending it to " +
         std::string(unsentPlace) + ", so check anywhere else you may have saved it.";
}

std::string QuickNoteDestinationWording::deleteWhileSendingMessage() const {
  // Notion has its own shorter sentence in this message and the next two; the other kinds share
  // one built from place().
  if (kind_ == Kind::notion) return "Still sending to Notion. Try again in a moment.";
  return "This note is being sent to " + std::string(place()) +
         " right now. Wait for that to finish, then delete it.";
}

std::string QuickNoteDestinationWording::alreadySendingMessage() const {
  if (kind_ == Kind::notion) return "Already sending to Notion.";
  return "This note is already being sent to " + std::string(place()) + ".";
}

std::string QuickNoteDestinationWording::alreadySentMessage() const {
  if (kind_ == Kind::notion) return "Already sent to Notion.";
  return "You already sent this note to " + std::string(place()) + ".";
}

// The detail is appended unchanged and no full stop is added, so the caller's text ends the
// sentence: "timed out" gives "Couldn't send to Notion: timed out".
std::string QuickNoteDestinationWording::sendFailedMessage(std::string_view detail) const {
  return "Couldn't send to " + std::string(place()) + ": " + std::string(detail);
}

std::string QuickNoteDestinationWording::chooseFileDestinationMessage() const {
  return "In the Quick Notes settings, choose a destination in " + std::string(fileHome()) +
         " first.";
}

std::string QuickNoteDestinationWording::fileHomeNotSetMessage() const {
  return "Choose " + std::string(fileHome()) + " in Klovi first, then try again.";
}

// A full stop follows the path directly, so "/n/a.md" is shown as "/n/a.md." at the end of the
// sentence.
std::string QuickNoteDestinationWording::noteCreateFailedMessage(std::string_view path) const {
  return "Couldn't create the note in " + std::string(fileHome()) + " at " + std::string(path) +
         ".";
}

std::string QuickNoteDestinationWording::writeFailedMessage() const {
  return "Couldn't write to " + std::string(fileHome()) + ". Check that Klovi can reach it.";
}

}  // namespace klovi::app
