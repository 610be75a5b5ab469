/*
 * Composes the short texts that describe a configured meeting destination: its kind, where its
 * notes go, and the two combined. Apple Notes and Notion locations are built from stored names
 * through one shared helper, while other connectors show a path. An empty location leaves the kind
 * label standing alone.
 */
#include "klovi/app/destinations/meeting_destination_summary.h"

#include <vector>

#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/platform/unicode.h"
#include "klovi/templates/template_limits.h"

namespace klovi::app {
namespace {

std::string trimmed(std::string_view text) {
  return std::string(platform::unicode::trimAsciiWhiteSpace(text));
}

// Joins the two names innermost first: "Work" and "iCloud" give "Work in iCloud". A missing or
// blank name is dropped together with its " in ", and two such names give an empty string, which
// callers treat as no location.
std::string placeLabel(const std::optional<std::string>& place,
                       const std::optional<std::string>& within) {
  std::string out;
  for (const auto* part : {&place, &within}) {
    if (!*part) continue;
    // Trimming comes after displaySafe, so a name left with nothing but blanks is skipped by the
    // empty check.
    const std::string text = trimmed(templates::TemplateLimits::displaySafe(**part, 80));
    if (text.empty()) continue;
    if (!out.empty()) out += " in ";
    out += text;
  }
  return out;
}

}  // namespace

std::string MeetingDestinationSummary::kindLabel() const { return ConnectorLabel::of(connectorId); }

std::string MeetingDestinationSummary::fileHomeNoun() const {
  if (isObsidian()) return "vault";
  if (isMarkdownFolder()) return "notes folder";
  return "destination";
}

std::string MeetingDestinationSummary::notesLocationLabel() const {
  return placeLabel(notesFolderName, notesAccountName);
}

std::string MeetingDestinationSummary::notionLocationLabel() const {
  return placeLabel(notionPageTitle, notionWorkspaceName);
}

std::string MeetingDestinationSummary::destinationRowNote(const std::string& displayPath) const {
  const std::string location = isAppleNotes() ? notesLocationLabel()
                               : isNotion()   ? notionLocationLabel()
                                              : displayPath;
  if (location.empty()) return kindLabel();
  return kindLabel() + " \u00b7 " + location;
}

std::string MeetingDestinationSummary::onboardingAlreadyConfiguredDetail() const {
  // Unlike destinationRowNote, which shows the caller's displayPath, this falls back to the
  // summary's own path.
  const std::string location = isAppleNotes() ? notesLocationLabel()
                               : isNotion()   ? notionLocationLabel()
                                              : path;
  if (location.empty()) return kindLabel();
  return location + " (" + kindLabel() + ")";
}

std::optional<StepOutcome> MeetingDestinationSummary::rowOutcome(
    const std::optional<StepOutcome>& probed) const {
  // Only a satisfied probe is overridden by an invalid summary; an absent probe stays absent and
  // other outcomes pass through.
  if (probed && probed->kind == StepOutcome::Kind::satisfied && !valid) {
    return StepOutcome::needsWork();
  }
  return probed;
}

}  // namespace klovi::app
