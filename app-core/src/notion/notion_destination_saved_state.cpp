// NotionDestinationSetup's saved state: restoring the card from a saved
// selection, the reconnect request, and the labels made from the model.
#include <string>

#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using Kind = NotionDestinationSetup::Stage::Kind;

// Stages with a sign-in, a background job or a page choice still open. Saved state must not
// overwrite the card while one of them runs.
bool isUnderWay(Kind kind) {
  return kind == Kind::waiting || kind == Kind::working || kind == Kind::choosingPage;
}

// Lines joined with single spaces, then spaces and tabs trimmed.
std::string plain(std::string_view text) {
  std::string joined;
  // The replacement is one for one, so two line breaks in a row leave two spaces; a carriage
  // return is kept.
  for (char c : text) joined.push_back(c == '\n' ? ' ' : c);
  const std::size_t first = joined.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const std::size_t last = joined.find_last_not_of(" \t");
  return joined.substr(first, last - first + 1);
}

}  // namespace

std::string_view rawValue(NotionQuickNotePlacement placement) {
  switch (placement) {
    case NotionQuickNotePlacement::daily:
      return "periodic";
    case NotionQuickNotePlacement::weekly:
      return "weekly";
    case NotionQuickNotePlacement::pinned:
      return "note";
  }
  return "periodic";
}

// Compares against rawValue, which keeps the saved spellings in one place. The match is exact:
// "periodic" gives daily, while "daily" gives nothing.
std::optional<NotionQuickNotePlacement> parsePlacement(std::string_view text) {
  for (auto placement : {NotionQuickNotePlacement::daily, NotionQuickNotePlacement::weekly,
                         NotionQuickNotePlacement::pinned}) {
    if (rawValue(placement) == text) return placement;
  }
  return std::nullopt;
}

void NotionDestinationSetup::hydrate(const NotionSelection& saved) {
  if (isUnderWay(stage_.kind)) return;
  // hydrated_ tells a connected card restored from saved state from one that finish produced. If
  // the saved selection equals the one on screen, the code goes on and checks readiness again.
  if (stage_.kind == Kind::connected && !hydrated_ && selection_ != saved) {
    // A setup finished in this session stays on screen.
    configured_ = saved;
    return;
  }
  configured_ = saved;
  hydrated_ = true;
  selection_ = saved;
  // An append mode that parsePlacement does not know falls back to the daily page.
  placement_ = parsePlacement(saved.appendMode).value_or(NotionQuickNotePlacement::daily);
  pinnedPageTitle_ = saved.appendNoteTitle;
  workspaceID_ = saved.workspaceID;
  workspaceName_ = saved.workspaceName;
  const bool ready =
      deps_.readiness(saved.workspaceID) == NotionConnectionCredentials::Readiness::ready;
  setStage(Stage::of(ready ? Kind::connected : Kind::reconnect));
  emit changed();
}

// When hydrate leaves the card anywhere but connected, the saved selection is dropped. If an
// attempt is under way the stage stays, but with configured_ cleared a later failure settles at
// idle instead of reconnect.
bool NotionDestinationSetup::resume(const NotionSelection& saved) {
  hydrate(saved);
  if (stage_.kind == Kind::connected) return true;
  forgetConfigured();
  return false;
}

void NotionDestinationSetup::forgetConfigured() {
  configured_.reset();
  // configured_ is cleared before this test, so a running attempt or a setup finished in this
  // session loses just its saved counterpart and keeps its stage and selection.
  if (isUnderWay(stage_.kind) || (stage_.kind == Kind::connected && !hydrated_)) return;
  hydrated_ = false;
  selection_.reset();
  workspaceID_.reset();
  workspaceName_.clear();
  setStage(Stage::of(Kind::idle));
  emit changed();
}

void NotionDestinationSetup::requestReconnect(std::string profileId) {
  if (!deps_.isEnabled()) return;
  reconnectRequest_ = ReconnectRequest{std::move(profileId), deps_.monotonicSeconds()};
}

bool NotionDestinationSetup::startRequestedReconnect(
    const std::optional<std::string>& configuredProfileId) {
  if (!reconnectRequest_) return false;
  const ReconnectRequest request = *reconnectRequest_;
  // The request is used up before the checks, so one that fails them cannot start a sign-in later.
  reconnectRequest_.reset();
  const double elapsed = deps_.monotonicSeconds() - request.at;
  // Written as a negated range so that a clock reading earlier than the request, or a NaN, is
  // refused too.
  if (!(elapsed >= 0 && elapsed <= reconnectRequestSeconds)) return false;
  if (!configuredProfileId || *configuredProfileId != request.profileId) return false;
  if (stage_.kind != Kind::reconnect || !deps_.isEnabled()) return false;
  connect();
  return true;
}

std::string NotionDestinationSetup::label(NotionQuickNotePlacement placement) {
  switch (placement) {
    case NotionQuickNotePlacement::daily:
      return "Daily page";
    case NotionQuickNotePlacement::weekly:
      return "Weekly page";
    case NotionQuickNotePlacement::pinned:
      return "Pinned page";
  }
  return "Daily page";
}

// A missing selection or blank page title gives no label. Page "Notes" in workspace "Team" gives
// "Notes (Team)"; with a blank workspace name it is "Notes".
std::optional<std::string> NotionDestinationSetup::placeLabel() const {
  const std::string page = plain(selection_ ? selection_->pageTitle : "");
  if (page.empty()) return std::nullopt;
  const std::string workspace = plain(workspaceName_);
  return workspace.empty() ? page : page + " (" + workspace + ")";
}

std::string NotionDestinationSetup::connectedText() const {
  const std::string_view name = platform::unicode::trimWhiteSpace(workspaceName_);
  return name.empty() ? "Connected" : "Connected \u00b7 " + std::string(name);
}

bool NotionDestinationSetup::hasCompleteQuickNotePlacement() const {
  // The page title matters for the pinned placement alone; one made of white space counts as
  // missing.
  if (placement_ != NotionQuickNotePlacement::pinned) return true;
  return !platform::unicode::trimWhiteSpace(pinnedPageTitle_).empty();
}

}  // namespace klovi::app
