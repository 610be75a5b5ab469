// The destination section's state: seeding from the saved destination, the
// kind chosen, the staging of each kind's choice into the section's own
// step, the save of a complete choice and what follows it, the owed-notes
// read, and the section's lines that are plain functions of what it reads.
#include "klovi/gui/destinations/destination_section.h"

#include <QFileDialog>
#include <QShowEvent>
#include <filesystem>

#include "destinations/destination_section_rows.h"
#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/destinations/destination_draft.h"
#include "klovi/app/destinations/destination_layout.h"
#include "klovi/app/destinations/meeting_destination.h"
#include "klovi/app/destinations/quick_note_routing.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/notion/notion_selection.h"
#include "klovi/app/onboarding/vault_step.h"
#include "klovi/gui/destinations/apple_notes_card.h"
#include "klovi/gui/destinations/notion_card.h"
#include "klovi/platform/unicode.h"

namespace klovi::gui::destinations {

namespace core = klovi::app;
using internal::connectorOf;

namespace {

// Spaces and tabs at both ends; line breaks stay.
std::string trimSpacesAndTabs(const std::string& text) {
  // Once a first character is found, the last one exists too, so it needs no check. Two spaces,
  // "/a b", a space and a tab give first 2 and last 5, hence the four characters "/a b"; the inner
  // space stays.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// The fields hold their defaults until the section is first shown, when seed reads the saved
// destination. The commit controller is a Qt child of the section and is freed with it.
DestinationSection::DestinationSection(Parts parts, QWidget* parent)
    : QWidget(parent),
      parts_(std::move(parts)),
      commit_(new DestinationCommitController(this)),
      pattern_(core::DestinationStep::kDefaultFilenamePattern),
      appendNote_(core::DestinationStep::kDefaultAppendNote) {
  const core::DestinationStep& walkthrough = parts_.walkthroughStep;
  // The section's own step: nothing is staged into the walkthrough's, and
  // the shared folder check counts a vanished Apple Notes folder.
  core::DestinationStep::Setup setup;
  setup.notesFolderCheck = parts_.notesFolderCheck;
  setup.notionEnabled = walkthrough.setup.notionEnabled;
  pickerStep_ = std::make_unique<core::DestinationStep>(
      parts_.sys, parts_.refusals, walkthrough.env, walkthrough.processEnv, std::move(setup));
  build();
  connect(commit_, &DestinationCommitController::changed, this, &DestinationSection::redraw);
  connect(&parts_.destinations, &core::DestinationsModel::profilesChanged, this,
          &DestinationSection::redraw);
  connect(&parts_.destinations, &core::DestinationsModel::routesChanged, this,
          &DestinationSection::redraw);
  connect(&parts_.destinations, &core::DestinationsModel::loadErrorChanged, this,
          &DestinationSection::redraw);
  // A changed Apple Notes access answer changes the saved destination's
  // problem, which the redraw reads again.
  if (parts_.notesFolderCheck) {
    connect(parts_.notesFolderCheck.get(), &core::NotesFolderCheck::accessIssueChanged, this,
            &DestinationSection::redraw);
  }
  redraw();
}

DestinationSection::~DestinationSection() = default;

// An equal outcome changes nothing on screen, so a caller may report the same one repeatedly
// without causing a redraw.
void DestinationSection::setOutcome(std::optional<core::StepOutcome> outcome) {
  if (outcome == outcome_) return;
  outcome_ = std::move(outcome);
  redraw();
}

// Window system shows, such as a restore from minimised, are ignored. Otherwise the saved place is
// read first, then the profiles are reloaded and the owed-notes read is started, then any
// requested Notion reconnect begins for the configured profile, and the final redraw shows the
// result of all three.
void DestinationSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  seed();
  refresh();
  if (parts_.notionSetup) {
    const auto profile = pickerStep_->configuredProfile();
    (void)parts_.notionSetup->startRequestedReconnect(
        profile ? std::optional<std::string>(profile->profileId) : std::nullopt);
  }
  redraw();
}

void DestinationSection::seed() {
  core::DestinationStep& step = *pickerStep_;
  detected_ = step.vault.detectVaults();
  // A staged choice outranks the saved one. Without this return, showing the section during a save
  // would put the rows back to the old destination. Callers that want the saved place back must
  // therefore call epoch_.cleared() before seed.
  if (epoch_.isStaged()) return;
  // Both flags start from false so that at most one of them is set below, for the kind that is
  // actually saved.
  notesConfigured_ = false;
  notionConfigured_ = false;
  const auto ready = step.readyDestinationSummary();
  if (!ready) {
    if (parts_.notionSetup) parts_.notionSetup->forgetConfigured();
    const auto recent = step.vault.mostRecentVault();
    if (detected_.empty() && !recent) {
      kind_ = Kind::markdownFolder;
      return;
    }
    kind_ = Kind::obsidian;
    // The recent vault comes first, then the first one detected: with no recent vault and /a and
    // /b found, /a is shown. It is a suggestion in the rows; nothing is staged or saved here.
    selectedVault_ =
        recent ? recent
               : (detected_.empty() ? std::nullopt : std::optional<std::string>(detected_.front()));
    return;
  }
  const auto mirror = core::DestinationStep::ConfiguredMirror::of(*ready);
  kind_ = mirror.kind;
  // Only what the saved destination carries is overwritten. A saved vault has no folder path, say,
  // so an earlier folder_ survives and selectKind can use it again.
  if (mirror.vaultPath) selectedVault_ = mirror.vaultPath;
  if (mirror.folderPath) folder_ = mirror.folderPath;
  if (mirror.folderMode) mode_ = *mirror.folderMode;
  if (mirror.filenamePattern) pattern_ = *mirror.filenamePattern;
  if (mirror.appendNoteName) appendNote_ = *mirror.appendNoteName;
  if (kind_ == Kind::appleNotes) {
    notesConfigured_ = true;
    const auto profile = step.configuredProfile();
    // The Apple Notes setup is filled from the full profile, not the summary, and so needs both to
    // be there.
    if (ready->connectorId == "apple_notes" && profile) parts_.notesSetup.stageFrom(*profile);
    if (parts_.notionSetup) parts_.notionSetup->forgetConfigured();
  } else if (kind_ == Kind::notion) {
    notionConfigured_ = true;
    if (parts_.notionSetup) (void)step.hydrateNotionSetup(*parts_.notionSetup);
  } else if (parts_.notionSetup) {
    parts_.notionSetup->forgetConfigured();
  }
}

// Switches kind and saves at once if that kind already has a usable place: the one in the fields
// or setup, or else a remembered one. If none is found, the kind still changes and its rows show,
// but the staging is cleared so that nothing is saved until the user picks a place.
void DestinationSection::selectKind(Kind kind) {
  commit_->clearMessage();
  core::DestinationStep& step = *pickerStep_;
  if (const auto ready = step.readyDestinationSummary();
      ready && core::DestinationStep::ConfiguredMirror::of(*ready).kind == kind) {
    // Back to the saved kind: the saved place shows again, nothing saved.
    epoch_.cleared();
    DestinationCommitController::clearWizardStepStaging(step);
    seed();
    redraw();
    return;
  }
  kind_ = kind;
  switch (kind) {
    case Kind::appleNotes:
      stageNotesSelection(true, true);
      // The first staging leaves no selection when the setup holds no usable place. A remembered
      // place is then loaded into the setup, and the second staging carries it into the step.
      if (!step.notesSelection && step.rememberNotesPlace(parts_.notesSetup)) {
        stageNotesSelection(true, true);
      }
      if (step.notesSelection) return applyStagedSelection();
      break;
    case Kind::notion:
      if (!parts_.notionSetup) break;
      stageNotionSelection();
      if (!step.notionSelection) {
        // The same retry as for Apple Notes: the remembered page is handed to the setup, and it is
        // staged only if the setup accepts it.
        if (const auto remembered = step.rememberedNotionSelection();
            remembered && parts_.notionSetup->resume(core::NotionSelection{
                              remembered->workspaceID, remembered->workspaceName,
                              remembered->pageID, remembered->pageTitle, remembered->dataSourceID,
                              remembered->appendMode, remembered->appendNoteTitle})) {
          stageNotionSelection();
        }
      }
      if (step.notionSelection) return applyStagedSelection();
      break;
    case Kind::markdownFolder: {
      // A folder already in the fields wins. The remembered one is a fallback, and its mode,
      // pattern and note name come with it, so the four stay together.
      if (!folder_ || folder_->empty()) {
        if (const auto remembered = step.rememberedMirror(Kind::markdownFolder);
            remembered && remembered->folderPath && !remembered->folderPath->empty()) {
          // A remembered folder that has since been removed, or replaced by a file, is not brought
          // back.
          const auto status = parts_.sys.fs.stat(*remembered->folderPath);
          if (status && status->isDirectory()) {
            folder_ = remembered->folderPath;
            if (remembered->folderMode) mode_ = *remembered->folderMode;
            if (remembered->filenamePattern) pattern_ = *remembered->filenamePattern;
            if (remembered->appendNoteName) appendNote_ = *remembered->appendNoteName;
          }
        }
      }
      // Staged even without a folder (a reseed keeps the kind); nothing is
      // saved until the rows have one.
      stageFolderSelection();
      return applyStagedSelection();
    }
    case Kind::obsidian: {
      const auto remembered = step.rememberedMirror(Kind::obsidian);
      // The candidates run from the most to the least deliberate: the vault in the rows, the
      // remembered one, the configured one, the most recent one, the first detected. If the first
      // no longer opens and nothing is remembered, a configured vault that opens is taken.
      const auto vault = firstOpenableVault(
          {selectedVault_, remembered ? remembered->vaultPath : std::nullopt,
           step.vault.configuredVault(), step.vault.mostRecentVault(),
           detected_.empty() ? std::nullopt : std::optional<std::string>(detected_.front())},
          parts_.sys.fs);
      if (vault) {
        selectedVault_ = vault;
        stageObsidianSelection();
        return applyStagedSelection();
      }
      // No candidate opens, so the rows must not go on naming one as selected.
      selectedVault_.reset();
      break;
    }
  }
  // Cases that found nothing to save break out to here. kind_ keeps the new value; what was staged
  // on the way is taken back.
  epoch_.cleared();
  DestinationCommitController::clearWizardStepStaging(step);
  redraw();
}

// The other kinds' places are reset so that the step holds one destination at a time. The other
// staging functions below do the same.
void DestinationSection::stageObsidianSelection() {
  core::DestinationStep& step = *pickerStep_;
  step.selectedKind = Kind::obsidian;
  step.vault.selectedVault = selectedVault_;
  step.selectedFolder.reset();
  step.notesSelection.reset();
  step.notionSelection.reset();
  epoch_.staged(true, true);
}

void DestinationSection::stageFolderSelection() {
  commit_->clearMessage();
  core::DestinationStep& step = *pickerStep_;
  step.selectedKind = Kind::markdownFolder;
  // folder_ may be empty here; the kind and the remaining settings are staged all the same.
  step.selectedFolder = folder_;
  step.folderMode = mode_;
  step.filenamePattern = pattern_;
  step.appendNoteName = appendNote_;
  step.vault.selectedVault.reset();
  step.notesSelection.reset();
  step.notionSelection.reset();
  epoch_.staged(true, true);
}

// A caller that passes false for clearingMessage leaves the current message on screen.
void DestinationSection::stageNotesSelection(bool clearingMessage, bool raising) {
  if (clearingMessage) commit_->clearMessage();
  core::DestinationStep& step = *pickerStep_;
  AppleNotesCard::stage(parts_.notesSetup, step);
  step.selectedFolder.reset();
  step.vault.selectedVault.reset();
  step.notionSelection.reset();
  // The setup may have yielded no selection, so the epoch is told whether there is one; the Notion
  // staging does likewise.
  epoch_.staged(step.notesSelection.has_value(), raising);
}

void DestinationSection::stageNotionSelection() {
  commit_->clearMessage();
  core::DestinationStep& step = *pickerStep_;
  step.selectedKind = Kind::notion;
  if (parts_.notionSetup) NotionCard::stage(*parts_.notionSetup, step);
  step.selectedFolder.reset();
  step.vault.selectedVault.reset();
  step.notesSelection.reset();
  epoch_.staged(step.notionSelection.has_value(), true);
}

// Checks the field that the current mode uses. In append mode a note name of blanks is incomplete,
// while a bad file name pattern does not matter; in create mode it is the reverse. Other kinds
// have no such text to check.
bool DestinationSection::stagedInputsAreComplete() const {
  if (kind_ != Kind::markdownFolder) return true;
  if (mode_ == FolderMode::append) {
    return !platform::unicode::trimWhiteSpace(appendNote_).empty();
  }
  return !core::DestinationStep::patternProblem(pattern_);
}

// Saves the staged choice if it is staged, complete and not in the hands of the switch sheet. Each
// refusal just redraws and keeps the staging, so a half-typed name stays in its field and a later
// change can try again.
void DestinationSection::applyStagedSelection() {
  if (!epoch_.isStaged() || !stagedInputsAreComplete()) return redraw();
  // The sheet saves by itself while it is shown.
  if (parts_.host.switchSheetShown && parts_.host.switchSheetShown()) return redraw();
  const auto draft = parts_.destinations.captureDraft(*pickerStep_);
  // The draft is tested first, so begin is not called when there is nothing to run.
  if (!draft || !commit_->begin()) return redraw();
  // Taken before the save starts, to tell this staging from one made while the save is running.
  const std::uint64_t stamp = epoch_.currentStamp();
  // The save may finish after the section is gone; the QPointer is null by then and the callback
  // does nothing.
  QPointer<DestinationSection> self(this);
  commit_->run(*draft, parts_.destinations, parts_.sys, parts_.notesFolderCheck,
               [self, stamp](bool written) {
                 if (self) self->finishSave(written, stamp);
               });
  redraw();
}

void DestinationSection::finishSave(bool written, std::uint64_t stamp) {
  if (!written) {
    // The saved destination shows again, the sentence below the rows.
    epoch_.cleared();
    // The clearing has to come before seed, which returns early while a choice is staged and would
    // leave the failed one in the rows.
    DestinationCommitController::clearWizardStepStaging(*pickerStep_);
    seed();
    redraw();
    emit saved(false);
    return;
  }
  // A choice left staged in the walkthrough predates this save, so it is dropped there too.
  DestinationCommitController::clearWizardStepStaging(parts_.walkthroughStep);
  QPointer<DestinationSection> self(this);
  // Runs after the host's own follow-up. If the user chose another folder meanwhile, the stamp no
  // longer permits clearing, so that choice stays and only the refresh, the redraw and the signal
  // happen.
  auto then = [self, stamp] {
    if (!self) return;
    // A newer staging made while the save ran stays staged.
    if (self->epoch_.mayClearStaging(stamp)) {
      self->epoch_.cleared();
      DestinationCommitController::clearWizardStepStaging(*self->pickerStep_);
      self->seed();
    }
    self->refresh();
    self->redraw();
    emit self->saved(true);
  };
  if (parts_.host.afterSave) {
    // The host decides when the continuation runs, possibly after the section has been destroyed,
    // hence the check of self inside it.
    parts_.host.afterSave(std::move(then));
  } else {
    then();
  }
}

void DestinationSection::refresh() {
  parts_.destinations.reload();
  // Only the newest read writes; an earlier one still running is dropped.
  const int generation = ++refreshGeneration_;
  QPointer<DestinationSection> self(this);
  parts_.destinations.leftBehindOutbox([self, generation](std::optional<LeftBehind> reading) {
    if (!self || generation != self->refreshGeneration_) return;
    self->leftBehind_ = self->leftBehind_.advanced(reading);
    self->redraw();
  });
}

// The same steps follow whether or not the sheet saved anything: the staging is dropped, then the
// rows and the owed notes are read again from what is saved now.
void DestinationSection::switchSheetClosed() {
  epoch_.cleared();
  DestinationCommitController::clearWizardStepStaging(*pickerStep_);
  seed();
  refresh();
  redraw();
}

// Lowers the mark when the saved destination does not back it up. With a vault saved and the
// Notion rows showing, the result is needsWork even for a satisfied outcome; the same holds for a
// satisfied outcome whose saved destination is invalid. An absent outcome stays absent if the
// connectors match.
std::optional<core::StepOutcome> DestinationSection::saveToMark(
    const std::optional<core::MeetingDestinationSummary>& summary,
    const std::optional<core::StepOutcome>& outcome, Kind shown) {
  if (!summary) return outcome;
  if (summary->connectorId != connectorOf(shown)) return core::StepOutcome::needsWork();
  if (outcome && outcome->kind == core::StepOutcome::Kind::satisfied && !summary->valid) {
    return core::StepOutcome::needsWork();
  }
  return outcome;
}

std::optional<DestinationSection::Problem> DestinationSection::saveToProblem(
    const std::optional<core::MeetingDestinationSummary>& summary,
    const core::MeetingDestination::Resolution& resolution,
    const std::optional<core::StepOutcome>& outcome, Kind shown) {
  const Problem notSetUp{std::string(core::DestinationLayout::notSetUpYet),
                         kit::StatusTone::Warning};
  // With no destination saved, an unreadable setup is reported first, with its reason. "Not set up
  // yet" needs an outcome that is not satisfied; without any outcome there is no complaint.
  if (!summary) {
    if (resolution.kind == core::MeetingDestination::Resolution::Kind::unreadable) {
      return Problem{resolution.reason, kit::StatusTone::Warning};
    }
    if (outcome && outcome->kind != core::StepOutcome::Kind::satisfied) return notSetUp;
    return std::nullopt;
  }
  if (summary->connectorId != connectorOf(shown)) return notSetUp;
  if (!summary->valid && summary->problem) {
    // The problem is told in either case, but as a warning only once there is an outcome; before
    // that it stays neutral.
    return Problem{*summary->problem,
                   outcome ? kit::StatusTone::Warning : kit::StatusTone::Neutral};
  }
  return std::nullopt;
}

// Returns the first candidate that opens, in the caller's order and in its trimmed form. Absent
// and blank candidates are skipped, and an empty list gives no vault.
std::optional<std::string> DestinationSection::firstOpenableVault(
    const std::vector<std::optional<std::string>>& candidates, platform::FileSystem& fs) {
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    const std::string trimmed = trimSpacesAndTabs(*candidate);
    if (!trimmed.empty() && core::VaultStep::isOpenableVault(fs, trimmed)) return trimmed;
  }
  return std::nullopt;
}

// The first route for a key counts; later ones are ignored. Two missing routes are equal and so do
// not diverge, while one present and one missing do.
bool DestinationSection::quickNoteRouteDiverges(const std::vector<core::CaptureRoute>& routes) {
  const auto first = [&routes](std::string_view key) -> std::optional<std::string> {
    for (const auto& route : routes) {
      if (route.key == key) return route.profileId;
    }
    return std::nullopt;
  };
  return first("meeting") != first("quick-note");
}

// Gives no line before the first read or when nothing is owed, and a fixed sentence when the count
// is unknown. Otherwise it names the place if all the notes belong to one profile that is still
// listed, as in "3 notes are still going to Work."; if not, it speaks of destinations in general.
std::optional<std::string> DestinationSection::leftBehindLine(
    const LeftBehindRowState& state, const std::vector<core::DestinationSummary>& profiles,
    const std::string& home) {
  switch (state.kind) {
    case LeftBehindRowState::Kind::notYetRead:
      return std::nullopt;
    case LeftBehindRowState::Kind::unknown:
      return std::string(core::DestinationSwitchConsequences::outboxUnknownSentence);
    case LeftBehindRowState::Kind::known:
      break;
  }
  const LeftBehind& reading = state.reading;
  if (reading.count < 1) return std::nullopt;
  // The verb is chosen with the noun, so the endings below fit both: "1 note is" or "2 notes are".
  const std::string count =
      reading.count == 1 ? "1 note is" : std::to_string(reading.count) + " notes are";
  if (reading.singleProfileId) {
    for (const auto& profile : profiles) {
      if (profile.profileId() != *reading.singleProfileId) continue;
      const core::MeetingDestinationSummary& summary = profile.summary;
      std::string place;
      if (summary.connectorId == "apple_notes") {
        place = summary.notesLocationLabel();
        // A summary without a location label falls back to the connector's name, so the sentence
        // does not end in a blank.
        if (place.empty()) place = core::ConnectorLabel::of(summary.connectorId);
      } else if (summary.connectorId == "notion") {
        place = summary.notionLocationLabel();
        if (place.empty()) place = core::ConnectorLabel::of(summary.connectorId);
      } else {
        place = core::DestinationDraft::abbreviate(summary.path, home);
      }
      return count + " still going to " + place + ".";
    }
  }
  return count + " still going to destinations you've left.";
}

// Resolves the quick note route afresh on each call, so the row follows the current configuration
// instead of a stored answer.
std::string DestinationSection::quickNoteDescription() const {
  const core::DestinationStep& step = *pickerStep_;
  platform::Services& sys = parts_.sys;
  const auto env = core::DestinationsConfig::loaderEnv(
      sys.fs, sys.env, parts_.refusals, step.env.home, step.env.configEnvPath, step.processEnv);
  const auto resolution =
      core::QuickNoteRouting::resolve(env, step.notionEnabled(), parts_.defaults, sys.fs, sys.env);
  using R = core::QuickNoteRouting::Resolution::Kind;
  switch (resolution.kind) {
    case R::appleNotes:
    case R::notion:
      return resolution.summary ? resolution.summary->destinationRowNote("") : std::string();
    case R::fileFamily:
      // For a file destination the resolution gives a profile id, so the path comes from the
      // loaded profiles. An id that none of them has means the route outlived its destination, and
      // the text after the loop says so.
      for (const auto& profile : parts_.destinations.profiles()) {
        if (profile.summary.profileId != resolution.profileId) continue;
        return profile.summary.destinationRowNote(
            core::DestinationDraft::abbreviate(profile.summary.path, step.env.home));
      }
      return "points to a missing destination";
    case R::unconfigured:
      return "not set up yet";
    case R::unreadable:
      return "couldn't be read";
  }
  return {};
}

}  // namespace klovi::gui::destinations
