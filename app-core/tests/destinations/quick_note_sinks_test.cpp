// Quick notes appended to their container: Apple Notes through the real
// klovi-notes-helper on a Notes store in a temporary file, Notion over real
// HTTP to delivery-core's loopback server, both through the delivery router
// into a real state folder; and the container's naming rules from tables.
#include "klovi/app/destinations/quick_note_sinks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/destinations/quick_note_sinks_router.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_http_sender.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "notes_fixture.h"
#include "support/notion_loopback_server.h"

namespace klovi::app {
namespace {

using delivery::DeliveryErrorClass;
using delivery::DeliveryReceipt;
using Kind = QuickNoteSinkOutcome::Kind;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using testing::offMain;

// The text is read as UTC to the minute. The parse result is dereferenced unchecked, so callers
// must pass a string in exactly this form.
QuickNoteInstant at(const std::string& utc) {
  return *platform::parseDate(utc, platform::TimeZone::utc(), "yyyy-MM-dd HH:mm");
}

// The journal's lines for `artifactId`.
std::vector<DeliveryReceipt> chainOf(const delivery::DeliveryEnvironment& paths,
                                     const std::string& artifactId) {
  std::vector<DeliveryReceipt> out;
  // The journal is loaded from disk on each call, so the result includes what the latest delivery
  // wrote. Lines keep the order load() gives them, which lets a caller take the last one as the
  // chain's state.
  for (const DeliveryReceipt& r :
       delivery::ReceiptStore(paths.receiptsPath(), platform::FileSystem::posix()).load()) {
    if (r.artifactId == artifactId) out.push_back(r);
  }
  return out;
}

// The one chain of a quick note the journal holds a not_found failure for.
std::optional<std::string> failedNotFoundChain(const delivery::DeliveryEnvironment& paths) {
  // Returns the first match. That is enough here because each test that calls it makes one
  // container disappear.
  for (const DeliveryReceipt& r :
       delivery::ReceiptStore(paths.receiptsPath(), platform::FileSystem::posix()).load()) {
    if (r.error && r.error->errorClass == DeliveryErrorClass::notFound) return r.artifactId;
  }
  return std::nullopt;
}

bool retiredAsSuperseded(const delivery::DeliveryEnvironment& paths, const std::string& chain) {
  for (const DeliveryReceipt& r : chainOf(paths, chain)) {
    // Both conditions must hold on the same line: an acknowledgement with another reason doesn't
    // count as retired.
    if (r.ack == true && r.ackReason == DeliveryReceipt::AckReason::superseded) return true;
  }
  return false;
}

// The real file system and clock (the helper and the loopback server run
// in real time), a home of the test's own and seeded ids.
struct RealServices {
  // The home is used both as the HOME variable and as the home directory, as the code under test
  // may ask for either.
  explicit RealServices(const std::string& home) : env({{"HOME", home}}, home) {}
  platform::FixedEnvironment env;
  platform::OfflineHttpClient http;
  // A fixed seed repeats the same sequence in every run.
  platform::SeededRandom random{20261219};
  // Built from the members above, so it must stay declared after them. The Notion fixture sends
  // through an HTTP client of its own, not through the offline one given here.
  platform::Services sys{platform::FileSystem::posix(), env, platform::Clock::real(), http, random};
};

// A key makes a KLOVIPERIOD id and the title is ignored; no key makes a KLOVIPINNED id from the
// title's digest. Generation 1 has no suffix and later ones end in _g and the number.
TEST(QuickNoteContainerTest, ProvisioningIdsFollowTheNamingRules) {
  const std::string longProfile(140, 'p');
  struct Row {
    std::string profile;
    std::optional<std::string> key;
    std::string title;
    int64_t generation;
    std::string id;
  };
  // Underscores inside a profile id become dashes, which keeps the underscore as the separator
  // between parts, while dots stay. An empty profile or key is written as x. In the last row the
  // text is cut to make room for the suffix: 12 characters of prefix, 113 of profile and 3 of
  // "_g3" make 128, and the key "k" is lost. Keeping the suffix whole is what keeps the
  // generations of a long id apart.
  const Row rows[] = {
      {"team_notes.1", "2026-12-19", "ignored", 1, "KLOVIPERIOD_team-notes.1_2026-12-19"},
      {"notes", "2026-12-19", "", 2, "KLOVIPERIOD_notes_2026-12-19_g2"},
      {"", std::string(""), "", 1, "KLOVIPERIOD_x_x"},
      // The digest of "Inbox": FNV-1a 64 of its bytes, as Notes bodies use.
      {"a b", std::nullopt, "Inbox", 1,
       "KLOVIPINNED_a-b_" + delivery::NotesHTMLRenderer::digest("Inbox")},
      {longProfile, "k", "", 3, "KLOVIPERIOD_" + std::string(113, 'p') + "_g3"},
  };
  for (const Row& r : rows) {
    const std::string id =
        NotesQuickNoteSink::provisioningId(r.profile, r.key, r.title, r.generation);
    EXPECT_EQ(id, r.id);
    EXPECT_LE(id.size(), 128u);
  }
  // The loop checks the upper limit; this checks that a long id uses all of it.
  EXPECT_EQ(NotesQuickNoteSink::provisioningId(longProfile, "k", "", 3).size(), 128u);
  // Each character outside the permitted set becomes one dash, with no merging of neighbours. The
  // space and the é give the two dashes at the end, one each, though é takes two bytes in UTF-8.
  EXPECT_EQ(NotesQuickNoteSink::sanitize("a_b/c é"), "a-b-c--");
}

TEST(QuickNoteContainerTest, PeriodsAreDaysAndIsoWeeksInTheSinksZone) {
  using P = NotionQuickNoteSink::Placement;
  const auto berlin = *platform::TimeZone::named("Europe/Berlin");
  // 23:30 UTC is already the next day in Berlin.
  EXPECT_EQ(NotesQuickNoteSink::period(at("2026-12-19 23:30"), berlin),
            (QuickNotePeriod{"2026-12-20", "Quick notes — 2026-12-20"}));
  // The same instant as above keeps the earlier date in UTC, so the zone alone moves the day.
  EXPECT_EQ(NotesQuickNoteSink::period(at("2026-12-19 23:30"), platform::TimeZone::utc()).key,
            "2026-12-19");
  struct Row {
    const char* when;
    const char* key;
  };
  // An ISO week belongs to the year that holds its Thursday. 2021-01-01 is a Friday whose Thursday
  // is 2020-12-31, so it falls in 2020-W53. 2024-12-30 is a Monday whose Thursday is 2025-01-02,
  // so it falls in 2025-W01. Taking the year from the date itself would get both wrong.
  const Row weeks[] = {{"2021-01-01 12:00", "2020-W53"},
                       {"2021-01-04 12:00", "2021-W01"},
                       {"2024-12-30 12:00", "2025-W01"},
                       {"2026-12-19 12:00", "2026-W51"},
                       {"2015-12-31 12:00", "2015-W53"}};
  for (const Row& r : weeks) {
    EXPECT_EQ(NotionQuickNoteSink::period(P::weekly, at(r.when), platform::TimeZone::utc()),
              (QuickNotePeriod{r.key, std::string("Quick notes — ") + r.key}))
        << r.when;
  }
  // A pinned container has no period, so it has no key to change with the date and one container
  // goes on being used.
  EXPECT_EQ(
      NotionQuickNoteSink::period(P::pinned, at("2021-01-01 12:00"), platform::TimeZone::utc()),
      std::nullopt);
  // The match is exact and daily is the fallback: "Weekly" with a capital, "periodic" and a
  // missing value all give daily.
  EXPECT_EQ(NotionQuickNoteSink::placement("weekly"), P::weekly);
  EXPECT_EQ(NotionQuickNoteSink::placement("note"), P::pinned);
  EXPECT_EQ(NotionQuickNoteSink::placement("periodic"), P::daily);
  EXPECT_EQ(NotionQuickNoteSink::placement("Weekly"), P::daily);
  EXPECT_EQ(NotionQuickNoteSink::placement(std::nullopt), P::daily);
}

// Each delivery builds a new sink over the same state folder and Notes store. A second note can
// find the first one's container only through what was stored, not through anything a sink
// remembers.
class NotesQuickNoteSinkTest : public testing::NotesFixture {
 protected:
  void SetUp() override { grantAccess(); }

  // An empty mode or title leaves its key out of the config altogether. To test a title that is
  // present but blank, pass whitespace.
  delivery::DestinationProfile profile(const std::string& mode, const std::string& title = "") {
    delivery::DestinationProfile p;
    p.profileId = "quick_notes";
    p.connector = delivery::ConnectorType::appleNotes;
    p.config.emplace("account_id", json::JSONValue::string(account().id));
    p.config.emplace("folder_id", json::JSONValue::string(notesFolder().id));
    if (!mode.empty()) p.config.emplace("append_mode", json::JSONValue::string(mode));
    if (!title.empty()) p.config.emplace("append_note_title", json::JSONValue::string(title));
    return p;
  }
  NotesQuickNoteSink sink() { return sink(gate()); }
  // Takes the gate as an argument so that a test can script its answers. The id counter lives in
  // the fixture, so ids run on as QN1, QN2 and so forth across the sinks of one test. The zone is
  // UTC, which makes the dates passed to at() the dates in the titles.
  NotesQuickNoteSink sink(NotesAutomationGate gate) {
    return NotesQuickNoteSink(state_, std::make_shared<AppleEventsNotesAutomation>(executor_),
                              std::move(gate), services_.sys, platform::TimeZone::utc(),
                              [this] { return "QN" + std::to_string(++ids_); });
  }
  QuickNoteSinkOutcome deliver(const std::string& text, const std::string& when,
                               const delivery::DestinationProfile& p) {
    // The lambda may capture by reference because offMain hands back its result, so the work is
    // done before these arguments go away.
    return offMain([&] { return sink().deliver(text, at(when), p); });
  }
  // A note that can't be found reads as empty text, so a check that some text is present fails on
  // it without a dereference.
  std::string body(const std::string& noteId) {
    auto note = user().note(noteId);
    return note ? note->body : "";
  }

  std::string state_ = dir_ / "state";
  // Points at the folder the sink writes to, so the tests read the very journal and artifacts the
  // deliveries leave.
  delivery::DeliveryEnvironment paths_{state_};
  RealServices services_{dir_.path()};
  std::shared_ptr<NotesHelperExecutor> executor_ = executor();
  int ids_ = 0;
};

TEST_F(NotesQuickNoteSinkTest, QuickNotesOfOneDayShareTheDaysNote) {
  const auto p = profile("periodic");
  const auto first = deliver("- bought milk", "2026-12-19 09:00", p);
  // The message is streamed when the assertion fails, so the error is dereferenced on that path
  // and not after a success.
  ASSERT_EQ(first.kind, Kind::appended) << first.error->message;
  EXPECT_EQ(first.containerTitle, "Quick notes — 2026-12-19");
  // The chain takes the first id from the fixture's generator. The container's own provisioning id
  // is built from profile, period and generation instead.
  EXPECT_EQ(first.chainArtifactId, "QN1");
  const auto second = deliver("- call the bank", "2026-12-19 22:00", p);
  ASSERT_EQ(second.kind, Kind::appended) << second.error->message;
  EXPECT_EQ(second.containerId, first.containerId);
  EXPECT_NE(body(first.containerId).find("bought milk"), std::string::npos);
  EXPECT_NE(body(first.containerId).find("call the bank"), std::string::npos);

  // Barely two hours after the second note but past midnight, so the calendar day decides and not
  // the time between notes.
  const auto nextDay = deliver("- water plants", "2026-12-20 00:05", p);
  ASSERT_EQ(nextDay.kind, Kind::appended) << nextDay.error->message;
  EXPECT_NE(nextDay.containerId, first.containerId);
  EXPECT_EQ(nextDay.containerTitle, "Quick notes — 2026-12-20");
  EXPECT_EQ(body(nextDay.containerId).find("bought milk"), std::string::npos);
}

// The title is given with spaces and a tab around it and must come out as "Inbox", both in the
// note's title and in the provisioning id built below.
TEST_F(NotesQuickNoteSinkTest, ADeletedNoteIsReplacedByTheNextGenerationAndItsChainRetired) {
  const auto p = profile("note", "  Inbox\t");
  const auto first = deliver("- one", "2026-12-19 09:00", p);
  ASSERT_EQ(first.kind, Kind::appended) << first.error->message;
  EXPECT_EQ(first.containerTitle, "Inbox");
  // Deleted from the user's side, so the stored state still points at a note that is gone.
  ASSERT_TRUE(user().deleteNote(first.containerId));

  // One call does the whole recovery. The append to the missing note fails and is journalled as
  // not_found, a note of generation 2 is made, the text goes there, and the failed chain is closed
  // as superseded. The caller sees a plain success.
  const auto second = deliver("- two", "2026-12-19 10:00", p);
  ASSERT_EQ(second.kind, Kind::appended) << second.error->message;
  EXPECT_NE(second.containerId, first.containerId);
  EXPECT_NE(body(second.containerId).find("two"), std::string::npos);
  const std::string gen2 =
      NotesQuickNoteSink::provisioningId("quick_notes", std::nullopt, "Inbox", 2);
  EXPECT_TRUE(paths_.artifactStore(platform::FileSystem::posix()).exists(gen2));
  const auto dead = failedNotFoundChain(paths_);
  ASSERT_TRUE(dead);
  // The text landed under a chain of its own, separate from the one that failed.
  EXPECT_NE(*dead, second.chainArtifactId);
  EXPECT_TRUE(retiredAsSuperseded(paths_, *dead));

  // Later notes find generation 2 and make no third note.
  const auto third = deliver("- three", "2026-12-19 11:00", p);
  ASSERT_EQ(third.kind, Kind::appended) << third.error->message;
  EXPECT_EQ(third.containerId, second.containerId);
  // The first note was deleted and the third text went into the second note, which leaves one.
  EXPECT_EQ(*user().noteCount(), 1);
}

TEST_F(NotesQuickNoteSinkTest, RefusalsComeBeforeAnyDeliveryAndLeaveNoChain) {
  // With neither append_mode nor a title in the config there is no container to choose, so this is
  // a config error and no default note is made up.
  EXPECT_EQ(deliver("- x", "2026-12-19 09:00", profile("")),
            QuickNoteSinkOutcome::failed(delivery::DeliveryError(
                DeliveryErrorClass::config,
                "this Apple Notes destination appends quick notes to a note it does not name — "
                "re-run the destination picker",
                false)));
  // A title of blanks is trimmed to nothing and refused like a missing one.
  EXPECT_EQ(deliver("- x", "2026-12-19 09:00", profile("note", " \t ")).error->errorClass,
            DeliveryErrorClass::config);

  struct Row {
    int32_t status;
    DeliveryErrorClass errorClass;
    bool retryable;
  };
  // The first two statuses are both permission errors and differ in whether a retry may help; the
  // third is a timeout that may be retried.
  for (const Row& r : {Row{-1744, DeliveryErrorClass::permission, true},
                       Row{-1743, DeliveryErrorClass::permission, false},
                       Row{-600, DeliveryErrorClass::timeout, true}}) {
    NotesAutomationGate::Operations ops;
    // Capturing the row by reference is fine because the gate is used and dropped within the same
    // turn of the loop. ask is a copy of probe, so both steps report the same status.
    ops.probe = [&](std::string_view) { return r.status; };
    ops.ask = ops.probe;
    // Notes always counts as running and sleeping does nothing, so the status is the one thing
    // that varies and no row waits in real time.
    ops.isRunning = [](std::string_view) { return true; };
    ops.launch = [](std::string_view) { return true; };
    ops.sleep = [](double) {};
    const auto outcome = offMain([&] {
      return sink(NotesAutomationGate(ops))
          .deliver("- x", at("2026-12-19 09:00"), profile("periodic"));
    });
    ASSERT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.error->errorClass, r.errorClass) << r.status;
    EXPECT_EQ(outcome.error->retryable, r.retryable) << r.status;
    EXPECT_EQ(outcome.chainArtifactId, std::nullopt);
  }
  // Checked after all the refusals above: none of them started a journal.
  EXPECT_FALSE(std::filesystem::exists(paths_.receiptsPath()));
  // An empty chain id matches nothing to retire, and the answer is false, not an error.
  EXPECT_FALSE(offMain([&] { return sink().supersede(""); }));
}

// One router is built and the destinations file changes underneath it. An answer kept from an
// earlier call would show up as a wrong kind after the next route().
TEST_F(NotesQuickNoteSinkTest, TheRouterReadsTheQuickNoteRouteAtEveryCall) {
  const std::string destinations = dir_ / "destinations.json";
  const std::map<std::string, std::string> env = {{"HOME", dir_.path()},
                                                  {"KLOVI_DESTINATIONS_FILE", destinations}};
  QuickNoteSinksRouter::Factories f;
  f.loaderEnv = [env] { return env; };
  f.sink = [this] { return sink(); };
  // Notion is absent in two ways here, with no sink and with the flag off.
  f.notionSink = [] { return std::nullopt; };
  f.notionEnabled = [] { return false; };
  const QuickNoteSinksRouter router(f, services_.sys, nullptr);

  const std::string profiles =
      R"({"profile_id":"notes","connector":"apple_notes","config":{"account_id":")" + account().id +
      R"(","folder_id":")" + notesFolder().id +
      R"(","append_mode":"periodic"}},)"
      R"({"profile_id":"md","connector":"markdown_folder","config":{"folder_path":"/tmp"}})";
  // Rewrites the whole file with the same two profiles and a new default, and leaves the router
  // alone.
  const auto route = [&](const std::string& to) {
    writeFile(destinations, R"({"v":1,"profiles":[)" + profiles +
                                R"(],"defaults":{"quick-note":")" + to + R"("}})");
  };
  route("notes");
  EXPECT_EQ(router.destinationKind(), QuickNoteDestinationKind::appleNotes);
  const auto landed = offMain([&] { return router.deliver("- hi", at("2026-12-19 09:00")); });
  ASSERT_EQ(landed.kind, QuickNoteAppleNotesResult::Kind::appended) << landed.message;
  EXPECT_EQ(landed.noteTitle, "Quick notes — 2026-12-19");
  EXPECT_EQ(router.fileConnector(), std::nullopt);
  // The route is checked again at delivery. A caller that still believes in Notion is refused, and
  // the text is not quietly sent to Apple Notes instead.
  EXPECT_EQ(offMain([&] { return router.deliverToNotion("- hi", at("2026-12-19 09:00")); }),
            QuickNoteAppleNotesResult::failed("quick notes no longer go to Notion"));

  route("md");
  EXPECT_EQ(router.destinationKind(), QuickNoteDestinationKind::fileFamily);
  EXPECT_EQ(router.fileConnector(), "markdown_folder");
  // The same rule the other way round: a delivery meant for Apple Notes fails once the route is a
  // Markdown folder.
  EXPECT_EQ(offMain([&] { return router.deliver("- hi", at("2026-12-19 09:00")); }),
            QuickNoteAppleNotesResult::failed(
                "the Apple Notes quick-note destination is no longer configured"));

  // The file is cut off inside the first profile. The kind becomes unknown, not fileFamily, and no
  // connector is named.
  writeFile(destinations, R"({"v":1,"profiles":[{)");
  EXPECT_EQ(router.destinationKind(), QuickNoteDestinationKind::unknown);
  EXPECT_EQ(router.fileConnector(), std::nullopt);
  EXPECT_FALSE(router.supersede(""));
}

TEST_F(NotesQuickNoteSinkTest, TheApplicationsRouterReadsTheSettingsAndTheNotionFlag) {
  const std::string home = dir_ / "home";
  std::filesystem::create_directories(home + "/.config/klovi");
  // The router is given a home and not a file path, so the file has to lie at
  // .config/klovi/destinations.json below it.
  writeFile(home + "/.config/klovi/destinations.json",
            R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes","config":{)"
            R"("account_id":")" +
                account().id + R"(","folder_id":")" + notesFolder().id +
                R"(","append_mode":"note","append_note_title":"Inbox"}},)"
                R"({"profile_id":"n","connector":"notion","config":{}}],)"
                R"("defaults":{"quick-note":"n"}})");
  UserDefaults defaults(platform::FileSystem::posix(), dir_ / "user-defaults.json");
  QuickNoteSinksRouter::Live parts;
  parts.home = home;
  parts.configEnvPath = dir_ / "klovi.env";
  parts.stateDir = state_;
  parts.notes = std::make_shared<AppleEventsNotesAutomation>(executor_);
  parts.gate = [this] { return gate(); };
  // The router gets a pointer to the defaults. They are declared before it and so outlive it.
  parts.defaults = &defaults;
  const QuickNoteSinksRouter router = QuickNoteSinksRouter::live(std::move(parts), services_.sys);

  // A Notion route counts as Notion only while the flag is on.
  EXPECT_EQ(router.destinationKind(), QuickNoteDestinationKind::fileFamily);
  // With the flag off the kind falls back to the file family, but the connector is still reported
  // as the route names it.
  EXPECT_EQ(router.fileConnector(), "notion");
  // Set after the router was built. The next call already answers differently, so the flag is read
  // at each call too.
  ASSERT_TRUE(defaults.set(std::string(FeatureFlags::kNotionDestinationOverrideKey),
                           json::JSONValue::boolean(true)));
  EXPECT_EQ(router.destinationKind(), QuickNoteDestinationKind::notion);
  // This application has no Notion services: nothing can go there.
  EXPECT_EQ(offMain([&] { return router.deliverToNotion("- hi", at("2026-12-19 09:00")); }),
            QuickNoteAppleNotesResult::failed("quick notes no longer go to Notion"));

  std::string file = readFile(home + "/.config/klovi/destinations.json");
  // 16 is the length of "quick-note":"n" with its quotes: 12 for the key, 1 for the colon and 3
  // for the value. The file must still hold that exact text, without spaces, or find() gives npos
  // and replace() throws.
  file.replace(file.find(R"("quick-note":"n")"), 16, R"("quick-note":"notes")");
  writeFile(home + "/.config/klovi/destinations.json", file);
  EXPECT_EQ(router.destinationKind(), QuickNoteDestinationKind::appleNotes);
  const auto landed = offMain([&] { return router.deliver("- hi", at("2026-12-19 09:00")); });
  ASSERT_EQ(landed.kind, QuickNoteAppleNotesResult::Kind::appended) << landed.message;
  EXPECT_EQ(landed.noteTitle, "Inbox");
  ASSERT_TRUE(landed.chainArtifactId);
  // The last line of the chain is its final state. back() relies on the journal holding at least
  // one line for this id.
  EXPECT_EQ(chainOf(paths_, *landed.chainArtifactId).back().status,
            delivery::DeliveryStatus::delivered);
}

// The loopback server and the sink's credentials are both built from this one value, so they
// agree.
constexpr const char* kToken = "ntn_quicknote_token_0064";
constexpr const char* kSource = "fedcba98-7654-3210-fedc-ba9876543210";
constexpr const char* kHome = "e0000000-0000-4000-8000-000000000001";

class NotionQuickNoteSinkTest : public ::testing::Test {
 protected:
  // Seeds the data source that profile() points at. The body runs after all the members are built,
  // so the server is already there.
  NotionQuickNoteSinkTest() {
    server_.inspect(
        [](delivery::ScriptedNotionTransport& model) { model.seed(kHome, std::nullopt, kSource); });
  }
  delivery::DestinationProfile profile(const std::string& mode, const std::string& title = "") {
    delivery::DestinationProfile p;
    p.profileId = "notion";
    p.connector = delivery::ConnectorType::notion;
    // Must be the same name that the connection lookup in sink() accepts; any other ends as not
    // connected.
    p.credentialRef = "work";
    p.config.emplace("data_source_id", json::JSONValue::string(kSource));
    if (!mode.empty()) p.config.emplace("append_mode", json::JSONValue::string(mode));
    if (!title.empty()) p.config.emplace("append_note_title", json::JSONValue::string(title));
    return p;
  }
  // The two switches close different doors: enabled is the feature itself, connected is whether
  // the lookup finds an account. Both default to true, so a test turns off just the one it is
  // about.
  NotionQuickNoteSink sink(bool enabled = true, bool connected = true) {
    return NotionQuickNoteSink(
        state_, [enabled] { return enabled; },
        [this, connected](const std::optional<std::string>& ref)
            -> std::optional<NotionQuickNoteSink::Connection> {
          // A profile without a credential reference is refused here as well, since an empty
          // optional is unequal to "work".
          if (!connected || ref != "work") return std::nullopt;
          return NotionQuickNoteSink::Connection{
              std::make_shared<delivery::DeadlineEnforcedNotionTransport>(sender_,
                                                                          platform::Clock::real()),
              std::make_shared<delivery::FixedNotionCredentials>(
                  delivery::NotionAccessToken(kToken))};
        },
        services_.sys, gate_, platform::TimeZone::utc(),
        [this] { return "QN" + std::to_string(++ids_); });
  }
  // The summary is copied out inside inspect(), so the tests look at the server's model through
  // that call and not through a reference kept afterwards.
  std::vector<std::string> blocks(const std::string& pageId) {
    std::vector<std::string> out;
    server_.inspect(
        [&](delivery::ScriptedNotionTransport& model) { out = model.blockSummary(pageId); });
    return out;
  }

  klovi::testing::TempDir dir_;
  std::string state_ = dir_ / "state";
  delivery::DeliveryEnvironment paths_{state_};
  RealServices services_{dir_.path()};
  delivery::NotionRateGate gate_;
  delivery::testing::NotionLoopbackServer server_{kToken};
  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  // Needs the client and the server's origin, so both must be declared before it.
  delivery::NotionHttpSender sender_{*client_, server_.origin()};
  int ids_ = 0;
};

// 2026-12-19 is a Saturday and 2026-12-20 the Sunday after it, so both dates lie in week 51 and
// must share a page although the day changes.
TEST_F(NotionQuickNoteSinkTest, AWeeksNotesSharePageAndATrashedPageMovesToGenerationTwo) {
  const auto p = profile("weekly");
  const auto first = sink().deliver("- bought milk", at("2026-12-19 09:00"), p);
  ASSERT_EQ(first.kind, Kind::appended) << first.error->message;
  EXPECT_EQ(first.containerTitle, "Quick notes — 2026-W51");
  const auto second = sink().deliver("- call the bank", at("2026-12-20 09:00"), p);
  ASSERT_EQ(second.kind, Kind::appended) << second.error->message;
  EXPECT_EQ(second.containerId, first.containerId);
  const auto contents = blocks(first.containerId);
  const auto has = [](const std::vector<std::string>& all, const std::string& part) {
    for (const auto& b : all) {
      if (b.find(part) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(contents, "bought milk"));
  EXPECT_TRUE(has(contents, "call the bank"));

  // The next note falls in the same week again, so the new page below comes from the trashing and
  // not from a new period.
  server_.inspect(
      [&](delivery::ScriptedNotionTransport& model) { model.trash(first.containerId); });
  const auto third = sink().deliver("- water plants", at("2026-12-20 10:00"), p);
  ASSERT_EQ(third.kind, Kind::appended) << third.error->message;
  EXPECT_NE(third.containerId, first.containerId);
  EXPECT_TRUE(has(blocks(third.containerId), "water plants"));
  const auto dead = failedNotFoundChain(paths_);
  ASSERT_TRUE(dead);
  // The failed chain is retired just as for Apple Notes, so the old page's failure doesn't stay
  // open.
  EXPECT_TRUE(retiredAsSuperseded(paths_, *dead));
}

TEST_F(NotionQuickNoteSinkTest, RefusalsComeBeforeAnythingIsSent) {
  // Checks what all refusals share and returns class and message for the caller to compare. If
  // there is no error the pair is other with an empty text, which shows up as a mismatch instead
  // of a bad dereference.
  const auto refused = [&](const QuickNoteSinkOutcome& o) {
    EXPECT_EQ(o.kind, Kind::failed);
    EXPECT_EQ(o.chainArtifactId, std::nullopt);
    return o.error ? std::pair{o.error->errorClass, o.error->message}
                   : std::pair{DeliveryErrorClass::other, std::string()};
  };
  const auto when = at("2026-12-19 09:00");
  EXPECT_EQ(refused(sink(false).deliver("- x", when, profile("periodic"))),
            std::pair(DeliveryErrorClass::config,
                      std::string("Notion quick notes aren't available in this version")));
  // The mode is valid and the feature is on, so the connector alone causes this refusal.
  auto notes = profile("periodic");
  notes.connector = delivery::ConnectorType::appleNotes;
  EXPECT_EQ(
      refused(sink().deliver("- x", when, notes)),
      std::pair(DeliveryErrorClass::config, std::string("quick notes aren't set to go to Notion")));
  // A missing connection is an auth error and not a config one, as the user has to connect again
  // and not choose another destination.
  EXPECT_EQ(refused(sink(true, false).deliver("- x", when, profile("periodic"))),
            std::pair(DeliveryErrorClass::auth,
                      std::string("Notion is not connected — connect Notion again in Klovi")));
  // The empty title leaves append_note_title out of the config, while the second one stores a
  // blank value. Both are refused with the same message.
  for (const std::string title : {"", " \n "}) {
    EXPECT_EQ(refused(sink().deliver("- x", when, profile("note", title))),
              std::pair(DeliveryErrorClass::config,
                        std::string("the page name won't work — choose the Notion destination "
                                    "again")));
  }
  // Counted at the server, after all the refusals, so it would also catch a request whose result
  // was thrown away.
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(paths_.receiptsPath()));
}

}  // namespace
}  // namespace klovi::app
