// NotesRouterFixture: the real router, journal, lock, artifact store and
// Apple Notes fence file in a temporary state folder, over a scripted Notes
// store with one account ("acc1", Work) and two folders of it ("f1"
// Meetings, "f2" Other), with a hand-moved clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "delivery_values.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notes/scripted_notes_automation.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/random.h"
#include "scratch_folder.h"

namespace klovi::delivery::testing {

class NotesRouterFixture : public ::testing::Test {
 public:
  using Step = ScriptedNotesAutomation::Step;
  // 2026-03-07 08:05:00 UTC, 3,600 seconds before kMarch7At0905 in the connector values.
  static constexpr int64_t kStart = 1'772'870'700;

  static inline const NotesFolderRef kMeetings{"f1", "Meetings", "acc1", false};
  static inline const NotesFolderRef kOther{"f2", "Other", "acc1", false};

 public:
  // Replaces the whole store, so notes and steps of the earlier one are gone from store_. Call it
  // before router(), which hands over whatever store_ points at then.
  void script(std::vector<Step> steps) {
    store_ = std::make_shared<ScriptedNotesAutomation>(
        std::move(steps), std::vector<NotesAccountRef>{{"acc1", "Work"}},
        std::vector<NotesFolderRef>{kMeetings, kOther});
  }

  // Each call makes a new fence object over the same path, so what one fence leaves in the file is
  // there for the next.
  NotesMutationFence fence() {
    return NotesMutationFence(platform::FileSystem::posix(), env_.notesPendingMutationsPath());
  }

  // Builds everything anew over the same state folder and the same store_, so a second call acts
  // much like a restarted process: only what is on disk, in store_ or in the fixture carries over.
  // The id lambda holds `this`, so the router must not be used after the fixture is gone.
  DestinationRouter router(NotesSentinelSurvival survival = NotesSentinelSurvival::proven) {
    auto connector = std::make_shared<AppleNotesConnector>(store_, fence(), survival);
    RouterOptions options;
    // The counter lives in the fixture, not the router, so ids go on across routers: R1 from the
    // first, then R2 from a second one, with no repeats.
    options.receiptIdFactory = [this] { return "R" + std::to_string(++nextId_); };
    return DestinationRouter(
        env_.artifactStore(platform::FileSystem::posix()),
        env_.receiptStore(platform::FileSystem::posix()), {connector},
        {platform::FileSystem::posix(), system_, clock_, http_, platform::Random::secure()},
        std::move(options));
  }

  static DestinationProfile notesProfile(std::string id = "P1", std::string folder = "f1") {
    DestinationProfile p = makeProfile(std::move(id), ConnectorType::appleNotes);
    p.config = {{"account_id", JSONValue::string("acc1")},
                {"folder_id", JSONValue::string(std::move(folder))}};
    return p;
  }

  static NoteArtifact recording(std::string id, std::string summary = "Decided **one** thing.",
                                std::string transcript = "## Transcript\nMe: hello\nThem: hi") {
    NoteArtifact a = makeArtifact(std::move(id));
    a.title = "Weekly sync";
    // Fixed at kStart, so advance() does not change when a recording was captured.
    a.capturedAt = kStart;
    a.content.sections.summaryMarkdown = std::move(summary);
    a.content.sections.transcriptMarkdown = std::move(transcript);
    return a;
  }

 public:
  // Uses a new router for each delivery, so two calls in a row share no router memory.
  RouterResult deliver(const NoteArtifact& artifact, const DestinationProfile& profile,
                       DeliveryRequest request = {}) {
    return router().deliver(artifact, profile, request);
  }

  static DeliveryRequest operation(DeliveryOperation op) {
    DeliveryRequest request;
    request.operation = op;
    return request;
  }

  void advance(int64_t seconds) { clock_.advance(std::chrono::seconds(seconds)); }

  ScratchFolder dir_;
  // Its initializer reads dir_, so dir_ has to stay declared above it.
  DeliveryEnvironment env_{dir_ / "state"};
  platform::ManualClock clock_{platform::fromUnixSeconds(kStart)};
  platform::FixedEnvironment system_;
  platform::OfflineHttpClient http_;
  std::shared_ptr<ScriptedNotesAutomation> store_;
  int nextId_ = 0;

  // Gives each test a store with no scripted steps. A subclass with its own SetUp must call this
  // one or script(), or store_ stays null.
  void SetUp() override { script({}); }
};

}  // namespace klovi::delivery::testing
