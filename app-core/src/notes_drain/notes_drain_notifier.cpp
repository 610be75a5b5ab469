#include "klovi/app/notes_drain/notes_drain_notifier.h"

#include "env/released_child.h"
#include "klovi/app/recording/stats_blurb.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"

namespace klovi::app {

void NotesDrainNotifier::post(const NotesDrainNotice& notice) const {
  std::optional<NotesDrainNotification::DeliveredFacts> facts;
  if (const auto* delivered = std::get_if<NotesDrainNotice::Delivered>(&notice.value)) {
    facts = artifactFacts_(delivered->artifactId);
  } else if (const auto* asNew = std::get_if<NotesDrainNotice::DeliveredAsNewNote>(&notice.value)) {
    facts = artifactFacts_(asNew->artifactId);
  }
  const auto message = NotesDrainNotification::message(notice, notionEnabled_(), facts);
  if (!message) return;
  if (!fs_->stat(recorderApp_)) return;
  std::vector<std::string> arguments = {"--notify", message->title, message->body};
  if (message->clickTarget) arguments.push_back(*message->clickTarget);
  launch_(recorderApp_, arguments);
}

NotesDrainNotifier::Launch NotesDrainNotifier::launcher(
    std::map<std::string, std::string> environment) {
  return [environment = std::move(environment)](const std::string& program,
                                                const std::vector<std::string>& arguments) {
    // A notification that cannot be posted is lost; the drain goes on.
    (void)internal::startReleased(program, arguments, environment);
  };
}

NotesDrainNotifier::ArtifactFacts NotesDrainNotifier::artifactFacts(platform::FileSystem& fs,
                                                                    const std::string& stateDir) {
  return [&fs, stateDir](const std::string& artifactId)
             -> std::optional<NotesDrainNotification::DeliveredFacts> {
    const delivery::ArtifactStore store(delivery::DeliveryEnvironment(stateDir).artifactsDir(), fs);
    const auto artifact = store.load(artifactId);
    if (!artifact) return std::nullopt;
    NotesDrainNotification::DeliveredFacts facts{
        .summaryFailed = artifact->summaryStatus == delivery::SummaryStatus::failed,
        .stats = std::nullopt};
    if (const auto& stats = artifact->stats) {
      facts.stats = StatsBlurb::text(stats->durationSec, stats->words, stats->talkSecMe,
                                     stats->talkSecOthers, stats->hasSpeakers);
    }
    return facts;
  };
}

}  // namespace klovi::app
