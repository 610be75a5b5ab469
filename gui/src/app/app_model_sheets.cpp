// AppModel's feature tour, its sheet's state, and the small queries the
// screens share.
#include <algorithm>

#include "klovi/app/env/string_key_value_store.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/imports/import_log.h"
#include "klovi/app/routes/feature_tour_state.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/platform/file_util.h"
#include "klovi/stack/walkthrough.h"
#include "klovi/voice/engines/speech_model_facts.h"

namespace klovi::gui::app {

namespace core = klovi::app;

struct AppModel::Tour {
  Tour(AppModel& model, const core::AppEnvironment& env)
      : flags(*model.defaults_),
        strings(*model.defaults_),
        // The quick-note cards show while quick notes run: the capture
        // controller stands exactly while the settings file switched voice
        // capture on when it was last mounted (start-up, a walkthrough's
        // reset), and each mounting makes the tour again.
        tour(core::FeatureTour::Setup{.fs = &model.seams_.sys.fs,
                                      .resourceRoot = env.repoRoot,
                                      .voiceCaptureEnabled = model.stack_->voiceCapture != nullptr},
             [&model] { return model.meetingDestinationKind(); }),
        state(tour, flags, strings) {}

  core::UserDefaultsFlagStorage flags;
  core::UserDefaultsStringStore strings;
  core::FeatureTour tour;
  core::FeatureTourState state;
};

core::MeetingDestinationKind AppModel::meetingDestinationKind() const {
  // Asked on the main thread, by the tour's passes over its cards.
  if (!stack_) return {.obsidian = true};
  const auto summary = stack_->walkthrough->destination->meetingDestinationSummary();
  if (!summary) return {.obsidian = true};
  return {.obsidian = summary->connectorId == "obsidian",
          .appleNotes = summary->connectorId == "apple_notes",
          .markdownFolder = summary->connectorId == "markdown_folder"};
}

AppModel::Tour* AppModel::tour() {
  if (!stack_) return nullptr;
  if (!tour_) tour_ = std::make_shared<Tour>(*this, stack_->env);
  return tour_.get();
}

void AppModel::openTour() {
  Tour* parts = tour();
  if (parts == nullptr) return;
  // An opened mark that cannot be stored only offers the tour once more.
  (void)parts->state.markOpened();
  tourSteps_ = parts->tour.orderedSteps();
  setActiveSheet(ActiveSheet::tour);
}

void AppModel::closeTour() {
  if (activeSheet_ == ActiveSheet::tour) setActiveSheet(std::nullopt);
  emit tourStateChanged();
}

void AppModel::finishTour() {
  // Cards that cannot be marked seen are offered again; nothing else hangs
  // on it.
  if (Tour* parts = tour()) (void)parts->state.dismissOffer();
  closeTour();
}

void AppModel::declineTourOffer() {
  if (Tour* parts = tour()) (void)parts->state.dismissOffer();
  emit tourStateChanged();
}

void AppModel::markTourStepSeen(const std::string& id) {
  // A mark that cannot be stored only shows the card as new once more.
  if (Tour* parts = tour()) (void)parts->state.markSeen(id);
}

std::set<std::string> AppModel::tourSeenStepIDs() {
  Tour* parts = tour();
  return parts != nullptr ? parts->state.seenStepIDs() : std::set<std::string>{};
}

bool AppModel::tourHasUnseenSteps() {
  Tour* parts = tour();
  return parts != nullptr && parts->state.hasUnseenSteps();
}

bool AppModel::tourEverOpened() {
  Tour* parts = tour();
  return parts != nullptr && parts->state.hasEverOpened();
}

bool AppModel::isImportingKeptAudio(std::string_view path) const {
  if (!stack_ || !stack_->importQueue) return false;
  const std::string name = platform::baseName(path);
  const auto& jobs = stack_->importQueue->jobs();
  return std::any_of(jobs.begin(), jobs.end(), [&name](const core::ImportJob& job) {
    return platform::baseName(job.path) == name;
  });
}

std::expected<void, core::KeptQuickNoteAudio::ImportRefusal> AppModel::importKeptRecording(
    const std::string& path) {
  using Refusal = core::KeptQuickNoteAudio::ImportRefusal;
  if (!stack_ || !stack_->importQueue) return std::unexpected(Refusal::refused());
  core::ImportLog log(seams_.sys.fs, seams_.sys.clock, stack_->env.stateDir,
                      platform::baseName(path));
  const voice::SpeechModelFacts model =
      voice::SpeechModelFacts::current(stack_->env.configEnvPath, seams_.environment, seams_.sys.fs,
                                       seams_.sys.env, seams_.refusals);
  if (!model.onDisk) {
    log.write("not imported: " + model.missingLine() + " (" + model.fetchCommand +
              " fetches it where the model hub can be reached)");
    return std::unexpected(Refusal::noSpeechModel(model.model, model.sizeText(), model.file,
                                                  model.folder, model.fetchCommand));
  }
  if (!stack_->importQueue->enqueuePath(path)) {
    log.write("not imported: the import queue did not take it");
    return std::unexpected(Refusal::refused());
  }
  return {};
}

void AppModel::setSetupProbeRefreshRequested(bool requested) {
  if (setupProbeRefreshRequested_ == requested) return;
  setupProbeRefreshRequested_ = requested;
  emit setupProbeRefreshRequestedChanged();
}

void AppModel::advanceSetupRefreshGeneration() {
  ++setupRefreshGeneration_;
  emit setupRefreshGenerationChanged();
}

}  // namespace klovi::gui::app
