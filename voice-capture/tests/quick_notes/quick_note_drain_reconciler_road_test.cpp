// The drain reconciler on its road: quick-note chains the real `klovi`
// program handed off to Apple Notes (receipts in a real state folder), a
// quick-notes index under a temporary home tying them to stored notes, and
// the application's router retiring the chains of a note whose chain landed.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <string>

#include "klovi/app/destinations/quick_note_sinks.h"
#include "klovi/app/destinations/quick_note_sinks_router.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/quick_note_drain_reconciler.h"

namespace klovi::voice {
namespace {

using delivery::DeliveryReceipt;
using klovi::testing::writeFile;

// Builds the three things a retirement depends on and checks their joint effect in the receipts.
// The command-line program writes receipts for each chain into a state folder, the store's index
// says which note each chain belongs to, and a router over the same state folder carries out the
// retirements. The test lands one chain, then reads the receipts back from disk to see which
// chains were marked superseded. Chains must be handed off before the landing, or there would be
// no receipts to retire.
class QuickNoteDrainReconcilerRoadTest : public ::testing::Test {
 protected:
  // Member initialisers have already set the paths when this body runs. The file defines a single
  // Apple Notes profile, "notes", which is also the default for quick notes and the one `handOff`
  // names.
  QuickNoteDrainReconcilerRoadTest() {
    std::filesystem::create_directories(state_ + "/delivery");
    std::filesystem::create_directories(home_);
    writeFile(destinations_,
              R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
              R"("config":{"account_id":"acc1","folder_id":"f1"}}],)"
              R"("defaults":{"quick-note":"notes"}})");
  }

  // Points the child process at the same state folder and destinations file that the router and
  // the receipt reader use; otherwise the two sides would not see each other's receipts.
  std::vector<std::string> env() const {
    return {"HOME=" + home_, "KLOVI_STATE_DIR=" + state_, "TMPDIR=" + std::string(dir_.path()),
            "KLOVI_DESTINATIONS_FILE=" + destinations_};
  }

  // A quick note's chain as the application leaves it when Apple Notes
  // cannot take it at once: a real `klovi deliver`, handed off.
  void handOff(const std::string& chain) {
    // The artifact id is the chain id, which is what lets `chainOf` find the receipts later.
    auto made =
        klovi::testing::runProcess({KLOVI_CLI_BINARY, "artifact", "create", "--id=" + chain,
                                    "--kind=quick-note", "--markdown", "-", "--title=Quick note"},
                                   "- 14:30 call the plumber\n", env());
    // A failed ASSERT only leaves this helper, so the caller wraps each call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(made.status, 0) << made.err;
    auto delivered = klovi::testing::runProcess(
        {KLOVI_CLI_BINARY, "deliver", chain, "--operation=create", "--porcelain", "--to=notes"}, "",
        env());
    // The exit status of the delivery is not checked. What counts is that it left at least one
    // receipt for the chain; its output is printed if it did not.
    ASSERT_FALSE(chainOf(chain).empty()) << delivered.out << delivered.err;
  }

  // Loads the receipts from disk at each call, so it sees what the child process and the router
  // have written since.
  std::vector<DeliveryReceipt> chainOf(const std::string& chain) const {
    std::vector<DeliveryReceipt> out;
    for (const DeliveryReceipt& r :
         delivery::ReceiptStore(delivery::DeliveryEnvironment(state_).receiptsPath(),
                                platform::FileSystem::posix())
             .load()) {
      if (r.artifactId == chain) out.push_back(r);
    }
    return out;
  }
  bool retired(const std::string& chain) const {
    for (const DeliveryReceipt& r : chainOf(chain)) {
      // An acknowledgement alone is not enough: its reason must be superseded, so a chain
      // acknowledged for another reason does not pass as retired.
      if (r.ack == true && r.ackReason == DeliveryReceipt::AckReason::superseded) return true;
    }
    return false;
  }

  // The application's router over this state folder; Notes itself is never
  // reached by a retirement.
  app::QuickNoteSinksRouter router() {
    app::QuickNoteSinksRouter::Factories f;
    const std::map<std::string, std::string> loader = {{"HOME", home_},
                                                       {"KLOVI_DESTINATIONS_FILE", destinations_}};
    // Captures the map by value because the factory outlives this function's locals. The sink
    // factory below captures `this`, so the router must not outlive the fixture.
    f.loaderEnv = [loader] { return loader; };
    f.sink = [this] {
      app::NotesAutomationGate gate(app::NotesAutomationGate::Operations{
          [](std::string_view) { return 0; }, [](std::string_view) { return 0; },
          [](std::string_view) { return true; }, [](std::string_view) { return true; },
          [](double) {}});
      return app::NotesQuickNoteSink(state_, nullptr, gate, sys_, platform::TimeZone::utc());
    };
    // With Notion disabled and without a sink, Apple Notes is the only route the router can take.
    f.notionSink = [] { return std::nullopt; };
    f.notionEnabled = [] { return false; };
    return app::QuickNoteSinksRouter(f, sys_, nullptr);
  }

  // A capture event has no capture id: its own id, such as C1, is the note's identity, and later
  // events point back to it.
  static QuickNoteIndexEvent line(std::string id, std::string event,
                                  std::optional<std::string> captureId, std::string chain) {
    return {std::move(id), "2026-12-16T14:30:05Z", std::move(event), "apple-notes", std::nullopt,
            std::nullopt,  std::move(captureId),   std::move(chain), std::nullopt};
  }

  // Members are initialised in this order: the paths need the temporary folder, the services need
  // the environment, client and random source, and the store needs the home path. Destruction runs
  // backwards, so the folder goes last.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string state_ = dir_ / "state";
  std::string destinations_ = dir_ / "destinations.json";
  platform::FixedEnvironment environment_{{{"HOME", home_}}, home_};
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{20261216};
  platform::Services sys_{platform::FileSystem::posix(), environment_, platform::Clock::real(),
                          http_, random_};
  QuickNoteStore store_{QuickNoteStore::defaultRootDir(home_), platform::TimeZone::utc(),
                        platform::FileSystem::posix(), random_};
};

TEST_F(QuickNoteDrainReconcilerRoadTest, ALandedChainRetiresTheNotesOtherChainsInTheJournal) {
  for (const char* chain : {"QN-A1", "QN-A2", "QN-A3", "QN-B1"}) {
    ASSERT_NO_FATAL_FAILURE(handOff(chain));
  }
  // C1 owns QN-A1 through its capture event and QN-A2 and QN-A3 through pending events. QN-B1
  // belongs to C2 and must stay untouched.
  for (const auto& e :
       {line("C1", "capture", std::nullopt, "QN-A1"), line("E1", "delivery-pending", "C1", "QN-A2"),
        line("E2", "delivery-pending", "C1", "QN-A3"),
        line("C2", "capture", std::nullopt, "QN-B1")}) {
    ASSERT_TRUE(store_.recordEvent(e));
  }
  const app::QuickNoteSinksRouter routing = router();
  // No id source is passed, so the event id comes from the reconciler itself; the check near the
  // end requires a canonical UUID.
  const QuickNoteDrainReconciler reconciler(
      {.store = &store_, .appleNotes = &routing, .random = &random_});

  // The drain runs the reconcile off its own queue, as here.
  const auto land = [&] {
    // `get` waits for the other thread, so the landing has finished before the receipts are read.
    return std::async(std::launch::async,
                      [&] {
                        return reconciler.markDelivered("QN-A2", "Quick notes — 2026-12-16",
                                                        "apple-notes");
                      })
        .get();
  };
  EXPECT_TRUE(land());
  EXPECT_TRUE(retired("QN-A1"));
  EXPECT_TRUE(retired("QN-A3"));
  // The landed chain is the one that delivered the note, so only its siblings may be superseded.
  EXPECT_FALSE(retired("QN-A2"));
  EXPECT_FALSE(retired("QN-B1"));

  // The second landing finds the note already promoted and returns false; the loop below confirms
  // that the index still holds a single promote event.
  EXPECT_FALSE(land());
  int promotes = 0;
  for (const auto& e : store_.readIndex()) {
    if (e.event != "promote") continue;
    ++promotes;
    EXPECT_EQ(e.capture_id, "C1");
    EXPECT_EQ(e.delivery_artifact_id, "QN-A2");
    EXPECT_EQ(e.target, "Quick notes — 2026-12-16");
    EXPECT_TRUE(platform::isCanonicalUuid(e.id)) << e.id;
  }
  EXPECT_EQ(promotes, 1);
}

}  // namespace
}  // namespace klovi::voice
