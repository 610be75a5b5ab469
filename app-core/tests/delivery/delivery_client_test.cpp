// The delivery client against the real delivery program and against
// script doubles that answer what the real one never would.
#include "klovi/app/delivery/delivery_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>

#include "klovi/library/receipts_fold_reader.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "script_root.h"

namespace klovi::app {
namespace {

using namespace std::chrono_literals;
using Error = DeliveryClientError;

// Clients built by real() and fake() share fs_, env_ and clock_ and differ in the program path
// alone. The clock is manual, so a client's time limit passes only when a test advances it. Tests
// that need time to pass by itself build their own client on the real clock.
class DeliveryClientTest : public ::testing::Test {
 protected:
  // Two profiles give the listing one usable and one broken entry: the folder of "notes" is
  // created first, while "missing" is never created. The paths are spliced into the JSON as they
  // are, so the root's path must not hold a quote or a backslash.
  DeliveryClientTest() {
    std::filesystem::create_directories(root_.path("notes"));
    klovi::testing::writeFile(
        destinations(),
        R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
        R"("display_name":"Meeting notes","config":{"folder_path":")" +
            root_.path("notes") +
            R"("}},{"profile_id":"gone","connector":"markdown_folder","config":{"folder_path":")" +
            root_.path("missing") + R"("}}],"defaults":{"meeting":"notes"}})");
  }
  std::string destinations() const { return root_.path("destinations.json"); }
  // The overlay is handed to each call rather than set on the client. It points the real program
  // at this test's own state and destinations.
  DeliveryClient::Env childEnv() const {
    return {{"KLOVI_STATE_DIR", root_.state()}, {"KLOVI_DESTINATIONS_FILE", destinations()}};
  }
  // Because clock_ stands still, a slow machine cannot push the real program over the client's
  // limit.
  DeliveryClient real() { return DeliveryClient(KLOVI_CLI_BINARY, fs_, env_, clock_); }
  // The body runs as a script named klovi. Loops over cases call this anew for each body, so a
  // client from an earlier round should not be used after the next call.
  DeliveryClient fake(const std::string& body) {
    return DeliveryClient(root_.script("klovi", body), fs_, env_, clock_);
  }
  // With an Apple Notes profile beside the folder: what `klovi` hands to the
  // application.
  void addAppleNotes() {
    // The whole file is replaced, so the broken "gone" profile disappears. The meeting default
    // stays "notes", which means a test has to name "apple" to deliver there.
    klovi::testing::writeFile(
        destinations(),
        R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
        R"("config":{"folder_path":")" +
            root_.path("notes") +
            R"("}},{"profile_id":"apple","connector":"apple_notes","display_name":"Notes",)"
            R"("config":{"account_name":"iCloud","folder_name":"Meetings"}}],)"
            R"("defaults":{"meeting":"notes"}})");
  }
  // For runs the fixture starts itself, without the client, where the environment is a list of
  // KEY=value strings. It also names a HOME inside the root.
  std::vector<std::string> cliEnv() const {
    return {"HOME=" + root_.home(), "KLOVI_STATE_DIR=" + root_.state(),
            "KLOVI_DESTINATIONS_FILE=" + destinations()};
  }
  // A `klovi deliver` of `artifactId` killed while it writes the note: the
  // file-size limit stops it past its journal's intent line.
  void killedDelivery(const std::string& artifactId) {
    // In bash the limit counts blocks of 1024 bytes, so 4 stops a file at 4096 bytes. The note
    // must be larger than that, while what the program writes before the note must fit. With exec
    // the program takes the shell's place and keeps the limit, so the status seen is its own.
    auto run = klovi::testing::runProcess(
        {"/bin/bash", "-c",
         std::string("ulimit -f 4; exec '") + KLOVI_CLI_BINARY + "' deliver " + artifactId +
             " --operation=create --target-note= --porcelain"},
        "", cliEnv());
    // Checking for exactly this signal matters: a run that failed in some ordinary way would leave
    // a failed entry, not an interrupted one.
    ASSERT_EQ(run.status, 128 + SIGXFSZ) << run.err;
  }
  // Stores and delivers one meeting note with the real program; its receipt id.
  std::string deliveredReceipt(const std::string& artifactId) {
    std::vector<std::string> env = {"HOME=" + root_.home(), "KLOVI_STATE_DIR=" + root_.state(),
                                    "KLOVI_DESTINATIONS_FILE=" + destinations()};
    auto created = klovi::testing::runProcess(
        {KLOVI_CLI_BINARY, "artifact", "create", "--id=" + artifactId, "--kind=meeting",
         "--markdown", "-", "--title=Standup", "--id-only"},
        "# Standup\n", env);
    // EXPECT is used because the ASSERT macros compile only in functions that return void, and
    // this one returns the id.
    EXPECT_EQ(created.status, 0) << created.err;
    auto delivered =
        klovi::testing::runProcess({KLOVI_CLI_BINARY, "deliver", artifactId, "--operation=create",
                                    "--target-note=", "--porcelain"},
                                   "", env);
    EXPECT_EQ(delivered.status, 0) << delivered.err;
    // The id is read back from the receipts in the state directory, not parsed from the program's
    // output, so it does not depend on the client's own parsing.
    return library::ReceiptsFoldReader(fs_, root_.state()).loadJoins().at(artifactId).receiptId;
  }

  testing::ScriptRoot root_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // PATH covers the ordinary tools the script bodies call, such as cat, head and sleep.
  platform::FixedEnvironment env_{{{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}},
                                  "/nonexistent"};
  platform::ManualClock clock_;
};

TEST_F(DeliveryClientTest, RealProgramListsDestinations) {
  auto listing = real().destinationsList(childEnv());
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(listing->source, destinations());
  ASSERT_EQ(listing->profiles.size(), 2u);
  ASSERT_NE(listing->meetingProfile(), nullptr);
  // A name from the file is carried through as the display name, and a valid profile has no error
  // message.
  EXPECT_EQ(*listing->meetingProfile(),
            (DestinationProfileSummary{"notes", "markdown_folder", "Meeting notes", true, {}}));
  // A broken profile stays in the listing with its reason instead of being dropped or failing the
  // whole call. Only the start of the reason is compared.
  EXPECT_EQ(listing->profiles[1].valid, false);
  EXPECT_TRUE(listing->profiles[1].errorMessage->starts_with("profile gone: folder_path"));
}

TEST_F(DeliveryClientTest, RealProgramOpensADeliveredNote) {
  const std::string receipt = deliveredReceipt("TRANSCRIPT_PENDING_1700_42");
  DeliveryClient client = real();
  auto action = client.openNote(receipt, childEnv());
  ASSERT_TRUE(action) << action.error().message;
  // The program picks the note's file name, so only the folder part of the URL can be checked.
  EXPECT_TRUE(action->url.starts_with("file://" + root_.path("notes/"))) << action->url;
  EXPECT_TRUE(action->revealPath);

  // The error's message is the bare text, while diagnosticStderr keeps the line as printed, with
  // its "klovi: " prefix but without the trailing newline.
  EXPECT_EQ(client.openNote("NO-SUCH", childEnv()),
            std::unexpected(Error::failed("not_found", 3, "no receipt NO-SUCH")));
  EXPECT_EQ(client.diagnosticStderr(), "klovi: no receipt NO-SUCH");
}

TEST_F(DeliveryClientTest, FlagShapedReceiptIsRefusedWithoutARun) {
  // The script's only effect is to leave a file called "ran", so the absence of that file
  // afterwards proves that no id got as far as starting it.
  DeliveryClient client = fake("echo ran > '" + root_.path("ran") + "'");
  // An id with a leading dash would be read as an option on the command line. The empty id is
  // refused with the same message. Exit code 0 in the error goes with a run that never took place,
  // and so does the unset diagnosticStderr.
  for (const std::string& id : {std::string(), std::string("-x"), std::string("--force")}) {
    EXPECT_EQ(client.openNote(id, {}),
              std::unexpected(
                  Error::failed("config", 0, "refusing a flag-shaped receipt id: '" + id + "'")));
  }
  EXPECT_FALSE(std::filesystem::exists(root_.path("ran")));
  EXPECT_FALSE(client.diagnosticStderr());
}

TEST_F(DeliveryClientTest, MissingProgramIsUnavailable) {
  // An empty path and a path to no file give the same kind of error, and each carries the path
  // that was tried.
  for (const std::string& path : {std::string(), root_.bin() + "/none"}) {
    DeliveryClient client(path, fs_, env_, clock_);
    EXPECT_EQ(client.destinationsList({}), std::unexpected(Error::unavailable(path)));
  }
}

TEST_F(DeliveryClientTest, ProgramGetsItsArgumentsAndTheOverlay) {
  // The script sends what it received back inside the url, the one field the test can read. The
  // count comes first: 4 shows that one argument follows the three that are echoed, and the last
  // part shows that the overlay reached the program's environment.
  DeliveryClient client = fake(
      R"(printf '{"v":1,"ok":true,"data":{"url":"%s|%s|%s|%s|%s"}}' "$#" "$1" "$2" "$3" "$KLOVI_STATE_DIR")");
  EXPECT_EQ(client.openNote("R-1", {{"KLOVI_STATE_DIR", "/s"}})->url, "4|delivery|open|R-1|/s");
}

TEST_F(DeliveryClientTest, OverrunIsKilledAndTimesOut) {
  // The line on standard error is written before the fifo is signalled, so it exists by the time
  // the test moves the clock. With exec the sleep takes over the script's process, leaving no
  // child behind.
  DeliveryClient client =
      fake("echo waiting >&2; echo > '" + root_.signalFifo() + "'; exec sleep 1000");
  auto run = std::async(std::launch::async, [&] { return client.destinationsList({}); });
  root_.awaitSignal();
  // The client must already be waiting on the clock before it is advanced. Otherwise the 10
  // seconds could pass before the wait began, and the client would then wait on a clock that no
  // longer moves.
  clock_.awaitWaiters(1);
  clock_.advance(10s);
  EXPECT_EQ(run.get(), std::unexpected(Error::timedOut()));
  EXPECT_EQ(client.diagnosticStderr(), "waiting");
}

TEST_F(DeliveryClientTest, AProgramKilledAtTheLimitTakesWhatItStartedAlong) {
  // The program's orphans are handed to this process, so that their end is
  // an event it can wait for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string ids = root_.path("ids");
  // $$ is the script and $! the background sleep, which inherits both output pipes. The ids are
  // written before the signal, so the file is complete when it is read. The final wait keeps the
  // script alive until it is killed.
  DeliveryClient client = fake("sleep 1000 & echo \"$$ $!\" > '" + ids + "'; echo > '" +
                               root_.signalFifo() + "'; wait");
  auto run = std::async(std::launch::async, [&] { return client.failedDeliveries({}); });
  root_.awaitSignal();
  pid_t program = 0;
  pid_t sleeper = 0;
  std::istringstream(klovi::testing::readFile(ids)) >> program >> sleeper;
  // The script's process id doubles as the group id, so equality here means that a signal to the
  // group reaches the sleep as well.
  const bool joined = ::getpgid(sleeper) == program;
  EXPECT_TRUE(joined) << "the sleep, which holds both output pipes, is in the program's group";
  clock_.awaitWaiters(1);
  clock_.advance(10s);
  // The clock stands still from here on: a call that waited for the sleep to
  // let go of the pipes, or for a grace to pass, would never end. (The bound
  // only keeps a failing run from hanging.)
  const bool ended = run.wait_for(60s) == std::future_status::ready;
  // The sleep has to be killed by hand on these paths. A future from std::async blocks in its
  // destructor until the call returns, so a call stuck on the sleep's pipes would hang the test
  // even after a failed assertion.
  if (!joined || !ended) {
    ::kill(sleeper, SIGKILL);
    EXPECT_EQ(klovi::testing::waitForExit(sleeper), 128 + SIGKILL);
  }
  ASSERT_TRUE(ended) << "the call waited on the pipes the sleep held";
  EXPECT_EQ(run.get(), std::unexpected(Error::timedOut()));
  // The sleep becomes this process's child once the script is dead, which is why the group can be
  // reaped from here.
  EXPECT_TRUE(klovi::testing::reapProcessGroup(program)) << "nothing of the program's group lives";
}

TEST_F(DeliveryClientTest, GivingUpKillsTheProgram) {
  DeliveryClient client = fake("exec sleep 1000");
  std::stop_source cancel;
  auto run = std::async(std::launch::async,
                        [&] { return client.destinationsList({}, cancel.get_token()); });
  clock_.awaitWaiters(1);
  // The stop is requested first and the clock then moves by 50 ms, far short of the 10 second
  // limit, so only the stop can have ended the run. A cancelled call reports the same error as an
  // overrun.
  cancel.request_stop();
  clock_.advance(50ms);
  EXPECT_EQ(run.get(), std::unexpected(Error::timedOut()));
}

TEST_F(DeliveryClientTest, RealProgramStoresDeliversAndListsTheOutbox) {
  // The artifacts are brought into different states: I-1 is interrupted, F-1 fails, D-1 is
  // delivered and N-1 is stored but never sent. The outbox must then hold the three that are not
  // delivered.
  addAppleNotes();
  DeliveryClient client = real();
  // A note too large for the killed run's file-size limit.
  ASSERT_TRUE(client.createArtifact("I-1", "meeting", "# Big\n" + std::string(20000, 'x') + "\n",
                                    "Big", std::nullopt, childEnv()));
  killedDelivery("I-1");
  for (const std::string id : {"N-1", "F-1", "D-1"}) {
    auto created = client.createArtifact(id, "meeting", "# Standup " + id + "\n", "Standup " + id,
                                         std::int64_t{1700000000}, childEnv());
    ASSERT_TRUE(created) << created.error().message;
  }
  // Markdown of nothing but white space is refused. E-1 is also missing from the listing below,
  // where the count would otherwise be four.
  EXPECT_EQ(client.createArtifact("E-1", "meeting", " \n", "Empty", std::nullopt, childEnv())
                .error()
                .kind,
            Error::Kind::failed);

  // The profile is named because the default route leads to the folder. The class "permission" is
  // the program's own: exit code 1 without a reported class becomes "io", as the table of failed
  // runs further down shows.
  auto handedOver = client.deliver("F-1", "create", "", "apple", false, childEnv());
  ASSERT_FALSE(handedOver);
  EXPECT_EQ(handedOver.error().errorClass, "permission");
  EXPECT_EQ(handedOver.error().exitCode, 1);
  EXPECT_EQ(handedOver.error().message,
            "klovi: Apple Notes delivery runs inside the Klovi app \u2014 open Klovi to finish it");

  // With no profile given, the program follows the meeting default to the "notes" folder.
  auto delivered = client.deliver("D-1", "create", "", std::nullopt, false, childEnv());
  ASSERT_TRUE(delivered) << delivered.error().message;
  EXPECT_EQ(delivered->status, "delivered");
  EXPECT_FALSE(delivered->deduped);
  EXPECT_TRUE(delivered->path.starts_with(root_.path("notes/"))) << delivered->path;
  EXPECT_NE(klovi::testing::readFile(delivered->path).find("# Standup D-1"), std::string::npos);
  // The same content again is suppressed as a duplicate.
  EXPECT_EQ(client.deliver("D-1", "create", "", "", false, childEnv()),
            std::unexpected(Error::failed("conflict", 0,
                                          "the delivery was suppressed as a duplicate of artifact "
                                          "D-1, so this call's content was not written")));
  // The argument before the environment decides how a suppressed duplicate is answered. With false
  // it is a conflict error, although the program exited 0; with true the same outcome is a success
  // marked as deduped.
  EXPECT_TRUE(client.deliver("D-1", "create", "", "", true, childEnv())->deduped);

  auto listing = client.failedDeliveries(childEnv());
  ASSERT_TRUE(listing) << listing.error().message;
  std::map<std::string, OutboxWireEntry> byArtifact;
  // Entries are keyed by artifact so that the checks do not depend on the listing's order. Since
  // emplace ignores a repeated key, the size below counts distinct artifacts.
  for (const OutboxWireEntry& entry : listing->entries) byArtifact.emplace(entry.artifactId, entry);
  ASSERT_EQ(byArtifact.size(), 3u);
  // Comparing the whole entry also proves that an artifact never attempted has no profile, receipt
  // or error.
  EXPECT_EQ(byArtifact.at("N-1"), (OutboxWireEntry{"N-1", "never_attempted"}));
  const OutboxWireEntry& failed = byArtifact.at("F-1");
  EXPECT_EQ(failed.reason, "failed");
  EXPECT_EQ(failed.profileId, "apple");
  ASSERT_TRUE(failed.lastReceipt);
  EXPECT_EQ(failed.lastReceipt->connector, "apple_notes");
  EXPECT_EQ(failed.lastReceipt->fallback, "klovi_app");
  EXPECT_EQ(failed.lastReceipt->error->errorClass, "permission");
  EXPECT_EQ(failed.error->retryable, true);
  EXPECT_TRUE(failed.lastReceipt->attemptedAt);
  // The killed run got far enough to record its intent, so the entry knows its profile, connector
  // and receipt although no delivery was completed.
  const OutboxWireEntry& interrupted = byArtifact.at("I-1");
  EXPECT_EQ(interrupted.reason, "interrupted");
  EXPECT_EQ(interrupted.profileId, "notes");
  EXPECT_EQ(interrupted.lastReceipt->connector, "markdown_folder");
  EXPECT_EQ(interrupted.receiptId, interrupted.lastReceipt->receiptId);

  // "apple" comes from F-1 and "notes" from I-1. N-1 has no profile and adds nothing to the set.
  EXPECT_EQ(client.outboxProfileIds(childEnv()), (std::set<std::string>{"apple", "notes"}));
}

TEST_F(DeliveryClientTest, AsyncCallsAnswerOnTheEventLoop) {
  addAppleNotes();
  // The real clock is used because this thread sits in the event loop during the call and could
  // not advance a manual one.
  DeliveryClient client(KLOVI_CLI_BINARY, fs_, env_, platform::Clock::real());
  ASSERT_TRUE(client.createArtifact("N-1", "meeting", "# N\n", "N", std::nullopt, childEnv()));
  QObject context;
  QEventLoop loop;
  std::optional<std::expected<OutboxListing, Error>> answer;
  QThread* answeredOn = nullptr;
  // The work receives the client and a stop token, and its result goes to the second callback. The
  // environment is copied into the work, while the callback may capture locals by reference
  // because loop.exec() below does not return until the callback quits the loop.
  client.async(
      &context,
      [env = childEnv()](DeliveryClient& c, std::stop_token stop) {
        return c.failedDeliveries(env, stop);
      },
      [&](std::expected<OutboxListing, Error> result) {
        answer = std::move(result);
        answeredOn = QThread::currentThread();
        loop.quit();
      });
  loop.exec();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->entries, (std::vector<OutboxWireEntry>{{"N-1", "never_attempted"}}));
  // The callback must run on the application's thread, so that it may touch objects living there
  // without locking.
  EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
}

TEST_F(DeliveryClientTest, AClientGoneKillsItsAsyncProgramsAndDropsTheirAnswers) {
  const std::string pidFile = root_.path("pid");
  bool answered = false;
  pid_t pid = 0;
  {
    // The block ends the client's life while its program still sleeps. Locals are destroyed in
    // reverse order, so the context goes first and the client after it.
    DeliveryClient client(root_.script("klovi", "echo $$ > '" + pidFile + "'; echo > '" +
                                                    root_.signalFifo() + "'; exec sleep 1000"),
                          fs_, env_, platform::Clock::real());
    QObject context;
    client.async(
        &context,
        [](DeliveryClient& c, std::stop_token stop) { return c.failedDeliveries({}, stop); },
        [&](auto) { answered = true; });
    // The script writes its process id before it signals, so the file can be read once the signal
    // arrives.
    root_.awaitSignal();
    pid = std::stoi(klovi::testing::readFile(pidFile));
  }
  // An answer already queued for this thread would be delivered here. Without this step the check
  // below would pass even if the answer had not been dropped.
  QCoreApplication::processEvents();
  EXPECT_FALSE(answered);
  // Released: killed and reaped, so the id names no process of ours.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(DeliveryClientTest, ArgumentsAreFixedAndStandardInputIsTheMarkdown) {
  const std::string args = root_.path("args");
  // Each verb answers as the real program does: the id alone, or a line.
  DeliveryClient client =
      fake("printf '%s\\n' \"$#\" \"$@\" > '" + args + "'; cat > '" + root_.path("stdin") +
           "'; if [ \"$1\" = artifact ]; then echo \"${3#--id=}\"; "
           "else printf 'delivered\\tappend\\tp\\tfalse\\t\\t\\n'; fi");
  // The title holds a space and must still arrive as one argument, which the count of 8 confirms.
  ASSERT_TRUE(client.createArtifact("A", "quick-note", "# Q\nline\n", "Q t", std::nullopt, {}));
  EXPECT_EQ(klovi::testing::readFile(args),
            "8\nartifact\ncreate\n--id=A\n--kind=quick-note\n--markdown\n-\n--title=Q t\n"
            "--id-only\n");
  EXPECT_EQ(klovi::testing::readFile(root_.path("stdin")), "# Q\nline\n");
  // An empty title is still passed, as "--title=", and the capture time is added at the end only
  // when a value is given.
  ASSERT_TRUE(client.createArtifact("A", "meeting", "x", "", std::int64_t{1700000001}, {}));
  EXPECT_TRUE(
      klovi::testing::readFile(args).ends_with("--title=\n--id-only\n--captured-at=1700000001\n"));

  // Without a profile there is no "--to=" argument at all, which leaves the routing to the
  // program. An empty target note is still passed explicitly. Deliver sends nothing on standard
  // input.
  ASSERT_TRUE(client.deliver("A", "append", "", std::nullopt, false, {}));
  EXPECT_EQ(klovi::testing::readFile(args),
            "5\ndeliver\nA\n--operation=append\n--target-note=\n--porcelain\n");
  EXPECT_EQ(klovi::testing::readFile(root_.path("stdin")), "");
  ASSERT_TRUE(client.deliver("A", "append", "Daily.md", "notes", false, {}));
  EXPECT_EQ(klovi::testing::readFile(args),
            "6\ndeliver\nA\n--operation=append\n--target-note=Daily.md\n--porcelain\n"
            "--to=notes\n");
}

TEST_F(DeliveryClientTest, FlagShapedArtifactIsRefusedWithoutARun) {
  DeliveryClient client = fake("echo ran > '" + root_.path("ran") + "'");
  // The last id shows what is at stake: passed on as it is, "--to=elsewhere" would be taken for
  // the option that picks the destination.
  for (const std::string& id : {std::string(), std::string("-x"), std::string("--to=elsewhere")}) {
    EXPECT_EQ(client.deliver(id, "create", "", std::nullopt, true, {}),
              std::unexpected(
                  Error::failed("config", 0, "refusing a flag-shaped artifact id: '" + id + "'")));
  }
  EXPECT_FALSE(std::filesystem::exists(root_.path("ran")));
  EXPECT_FALSE(client.diagnosticStderr());
}

TEST_F(DeliveryClientTest, AFailedRunNamesItsClassAndItsOwnStandardError) {
  struct Case {
    std::string body;
    Error error;
  };
  // A class on the result line wins over the exit code: "auth" stands although the code is 3.
  // Without such a line, code 2 gives "config" and code 1 gives "io". Standard error is trimmed at
  // both ends but keeps its inner line break. A program killed by signal 9 reports plain 9, not
  // 128 + 9. The last case exits 0 and is refused all the same, because the operation it names is
  // not the one requested.
  const std::vector<Case> cases = {
      {R"(printf 'failed\tcreate\t\tfalse\tauth\t\n'; exit 3)",
       Error::failed("auth", 3, "klovi exited 3")},
      {R"(echo 'klovi: no such profile' >&2; exit 2)",
       Error::failed("config", 2, "klovi: no such profile")},
      {R"(printf '  two\nlines \n' >&2; exit 1)", Error::failed("io", 1, "two\nlines")},
      {R"(kill -9 $$)", Error::failed("other", 9, "klovi exited 9")},
      {R"(printf 'delivered\tupdate\tp\tfalse\t\t'; exit 0)",
       Error::failed("other", 0, "the CLI reported operation 'update' for a create request")},
  };
  for (const Case& c : cases) {
    DeliveryClient client = fake(c.body);
    EXPECT_EQ(client.deliver("A", "create", "", std::nullopt, false, {}), std::unexpected(c.error))
        << c.body;
  }
}

TEST_F(DeliveryClientTest, ACreateThatExitsZeroMustAnswerTheIdItStored) {
  struct Case {
    std::string body;
    std::expected<void, Error> created;
  };
  // These refusals share exit code 0 and class "other": the program claimed success, but its
  // answer does not bear that out.
  const auto refused = [](const std::string& message) {
    return std::unexpected(Error::failed("other", 0, message));
  };
  // An empty result means success, and a CRLF line ending is accepted. A second line is refused,
  // showing the first line and an ellipsis. Of 200 characters, 80 are shown before the ellipsis,
  // which keeps the message short. Any standard error is added after a colon, so a warning printed
  // with exit 0 is not lost. A non-zero exit skips the id check and reports the failure itself.
  const std::vector<Case> cases = {
      {"echo Q-1", {}},
      {R"(printf 'Q-1\r\n')", {}},
      {"true", refused("the CLI exited 0 with id '(none)', not 'Q-1'")},
      {"echo 'klovi: the store is read-only; nothing was written' >&2",
       refused("the CLI exited 0 with id '(none)', not 'Q-1': klovi: the store is read-only; "
               "nothing was written")},
      {"echo Q-2", refused("the CLI exited 0 with id 'Q-2', not 'Q-1'")},
      {R"(printf 'Q-1\nQ-2\n')", refused("the CLI exited 0 with id 'Q-1\u2026', not 'Q-1'")},
      {"head -c 200 /dev/zero | tr '\\0' x",
       refused("the CLI exited 0 with id '" + std::string(80, 'x') + "\u2026', not 'Q-1'")},
      {"echo 'klovi: unknown kind' >&2; exit 2",
       std::unexpected(Error::failed("config", 2, "klovi: unknown kind"))},
  };
  for (const Case& c : cases) {
    const auto created =
        fake(c.body).createArtifact("Q-1", "quick-note", "# Q\n", "Q", std::nullopt, {});
    EXPECT_EQ(created, c.created) << c.body << ": " << (created ? "" : created.error().message);
  }
}

TEST_F(DeliveryClientTest, ListingsPassTheProgramsOwnWordsOn) {
  using Call = std::function<std::optional<Error>(DeliveryClient&)>;
  // The three calls return different types, so each answer is reduced to its error, or to nothing
  // on success. That lets one table drive them all.
  const auto errorOf = [](const auto& answer) -> std::optional<Error> {
    if (answer) return std::nullopt;
    return answer.error();
  };
  const Call destinations = [&](DeliveryClient& c) { return errorOf(c.destinationsList({})); };
  const Call open = [&](DeliveryClient& c) { return errorOf(c.openNote("R-1", {})); };
  const Call outbox = [&](DeliveryClient& c) { return errorOf(c.failedDeliveries({})); };
  struct Case {
    std::string body;
    Call call;
    Error error;
  };
  // The message comes from the envelope if it has one, otherwise from standard error. When the
  // output cannot be parsed, the exit code decides how the two combine: with exit 0 standard error
  // is appended to the parse message, with a failing exit it replaces it. A silent failure, as in
  // the last case, leaves the parse message alone, with the class taken from the code.
  const std::vector<Case> cases = {
      {"echo 'klovi: cannot read /c/destinations.json: Permission denied' >&2; exit 4",
       destinations,
       Error::failed("config", 4, "klovi: cannot read /c/destinations.json: Permission denied")},
      {"echo 'usage: klovi deliveries list --failed [--json]' >&2; exit 2", outbox,
       Error::failed("config", 2, "usage: klovi deliveries list --failed [--json]")},
      {R"(printf '{"v":1,"ok":false}'; echo 'klovi: the receipts ledger is damaged' >&2; exit 1)",
       open, Error::failed("io", 1, "klovi: the receipts ledger is damaged")},
      {"echo 'klovi: warning: slow disk' >&2; echo nope", outbox,
       Error::failed("other", 0,
                     "the CLI returned no parseable JSON envelope: klovi: warning: slow disk")},
      // The envelope's own message is the program's word on the failure.
      {R"(printf '{"v":1,"ok":false,"error":{"class":"config","message":"bad destinations"}}'; )"
       R"(echo 'klovi: bad destinations, line 3' >&2; exit 4)",
       outbox, Error::failed("config", 4, "bad destinations")},
      {"exit 3", outbox,
       Error::failed("not_found", 3, "the CLI returned no parseable JSON envelope")},
  };
  for (const Case& c : cases) {
    DeliveryClient client = fake(c.body);
    EXPECT_EQ(c.call(client), c.error) << c.body;
  }
}

TEST_F(DeliveryClientTest, ConcurrentRunsEachReportTheirOwnStandardError) {
  // $1 is the verb, so both runs expect the same text. Each message must hold exactly one run's
  // line, neither empty nor joined with the other's.
  DeliveryClient client = fake(R"(echo "klovi: $1 failed" >&2; exit 1)");
  auto first = std::async(std::launch::async, [&] {
    return client.deliver("first", "create", "", std::nullopt, false, {});
  });
  auto second = std::async(std::launch::async, [&] {
    return client.deliver("second", "create", "", std::nullopt, false, {});
  });
  EXPECT_EQ(first.get().error().message, "klovi: deliver failed");
  EXPECT_EQ(second.get().error().message, "klovi: deliver failed");
}

TEST_F(DeliveryClientTest, AListingOverTheCapKeepsItsFirst65536Bytes) {
  // An answer of exactly the cap is whole; one byte more cuts its end off.
  const std::string head = R"({"v":1,"ok":true,"data":{"url":")";
  const std::string tail = R"("}})";
  // The head takes 32 bytes and the tail 3, so 65501 letters fill the answer to exactly 65536
  // bytes.
  const std::string url(65536 - head.size() - tail.size(), 'u');
  const std::string answer = root_.path("answer");
  klovi::testing::writeFile(answer, head + url + tail);
  EXPECT_EQ(fake("cat '" + answer + "'").openNote("R", {})->url, url);
  // At 65537 bytes the one that is cut is the closing brace, so the JSON is incomplete and the
  // call fails instead of returning a shortened url.
  klovi::testing::writeFile(answer, head + url + "v" + tail);
  EXPECT_EQ(
      fake("cat '" + answer + "'").openNote("R", {}),
      std::unexpected(Error::failed("other", 0, "the CLI returned no parseable JSON envelope")));
  // 100,000 bytes of listing: the program is not held by the bytes dropped.
  EXPECT_EQ(
      fake(R"(printf '{"v":1,"ok":true,"data":{"count":0,"outbox":[]}}'; head -c 100000 /dev/zero)")
          .failedDeliveries({}),
      std::unexpected(Error::failed("other", 0, "the CLI returned no parseable JSON envelope")));
}

TEST_F(DeliveryClientTest, RefusedListingsKeepTheirExactMessages) {
  struct Case {
    std::string output;
    int status;
    Error error;
  };
  // An unknown envelope version is reported as "other" even with exit code 3, which would
  // otherwise mean "not_found". The count must match the entries, so a listing that lost some is
  // refused: here 3 are announced and 1 is present. A missing outbox array is an error too, so
  // that undelivered notes are not mistaken for none.
  const std::vector<Case> cases = {
      {"", 0, Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
      {R"({"v":2,"ok":true,"data":{"count":0,"outbox":[]}})", 3,
       Error::failed("other", 3,
                     "the CLI answered with envelope version 2, which this app does not "
                     "understand")},
      {R"({"v":1,"ok":true,"data":{"count":3,"outbox":[{"artifact_id":"a","reason":"failed"}]}})",
       0,
       Error::failed("other", 0,
                     "the CLI's listing count (3) disagrees with its 1 outbox entries")},
      {R"({"v":1,"ok":true,"data":{"count":0}})", 0,
       Error::failed("other", 0,
                     "the CLI's listing carried no outbox array \u2014 refusing to read that as "
                     "an empty outbox")},
  };
  for (const Case& c : cases) {
    // The output goes through a file, so the JSON's quotes need no escaping in the shell.
    klovi::testing::writeFile(root_.path("answer"), c.output);
    DeliveryClient client =
        fake("cat '" + root_.path("answer") + "'; exit " + std::to_string(c.status));
    EXPECT_EQ(client.failedDeliveries({}), std::unexpected(c.error)) << c.output;
  }
}

TEST_F(DeliveryClientTest, ThirtySecondSleepIsKilledAtTheLimitLeavingNothingBehind) {
  // The iterator's own descriptor is counted too, but equally in both counts, so it cancels out in
  // the comparison.
  const auto openDescriptors = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      ++count;
    }
    return count;
  };
  const std::string pidFile = root_.path("pid");
  DeliveryClient client = fake("echo $$ > '" + pidFile + "'; echo started >&2; echo > '" +
                               root_.signalFifo() + "'; exec sleep 30");
  const std::size_t before = openDescriptors();
  auto run = std::async(std::launch::async, [&] { return client.failedDeliveries({}); });
  root_.awaitSignal();
  clock_.awaitWaiters(1);
  // The limit is reached in two steps, 9.9 s and 0.1 s. The second awaitWaiters shows that the
  // client is still waiting just short of 10 seconds, so the program is not killed early.
  clock_.advance(9900ms);
  clock_.awaitWaiters(1);
  clock_.advance(100ms);
  EXPECT_EQ(run.get(), std::unexpected(Error::timedOut()));
  EXPECT_EQ(client.diagnosticStderr(), "started");
  // A killed process that nobody has reaped would still accept signal 0, so the failure here shows
  // that the client also collected the exit status.
  EXPECT_EQ(::kill(std::stoi(klovi::testing::readFile(pidFile)), 0), -1);
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(DeliveryClientTest, AGrandchildHoldingThePipesCannotHoldTheCall) {
  // The program answers and exits; what it started keeps both its output
  // pipes open far past the client's limit.
  const std::string pidFile = root_.path("grandchild");
  // The real clock lets the client's own waits run out by themselves. The sleep lasts 1000
  // seconds, so a call that waited for the pipes to close would be noticed.
  DeliveryClient client(
      root_.script("klovi", "sleep 1000 & echo $! > '" + pidFile +
                                R"('; printf '{"v":1,"ok":true,"data":{"count":0,"outbox":[]}}')"),
      fs_, env_, platform::Clock::real());
  // The program's answer counts once it has exited, even though the end of its output never
  // arrives. The sleep is then killed by hand so that it does not outlive the test.
  EXPECT_EQ(client.failedDeliveries({}), OutboxListing{});
  ::kill(std::stoi(klovi::testing::readFile(pidFile)), SIGKILL);
}

TEST(DeliveryAnswersTest, EnvelopeRuleRefusesWhatItCannotTrust) {
  struct Case {
    int status;
    std::string output;
    Error error;
  };
  // Exit code and envelope must both report success: ok with exit 1 fails, and so does ok with
  // exit 0 but no data. Without an error object the class follows the code, with 4 giving
  // "config". An error object is taken literally, even when its class and message are empty. A
  // missing url, an ok that is not a boolean and text after the closing brace all count as
  // unparseable.
  const std::vector<Case> cases = {
      {2, "", Error::failed("config", 2, "the CLI returned no parseable JSON envelope")},
      {0, "{}", Error::failed("other", 0, "the CLI answered with an unversioned envelope")},
      {3, R"({"v":2})",
       Error::failed(
           "other", 3,
           "the CLI answered with envelope version 2, which this app does not understand")},
      {4, R"({"v":1,"ok":false})", Error::failed("config", 4, "klovi exited 4")},
      {1, R"({"v":1,"ok":true,"data":{"url":"file:///n.md"}})",
       Error::failed("io", 1, "klovi exited 1")},
      {0, R"({"v":1,"ok":true})", Error::failed("other", 0, "klovi exited 0")},
      {3, R"({"v":1,"ok":false,"error":{"class":"not_found","message":"no receipt X"}})",
       Error::failed("not_found", 3, "no receipt X")},
      {1, R"({"v":1,"ok":false,"error":{"class":"","message":""}})", Error::failed("", 1, "")},
      {0, R"({"v":1,"ok":true,"data":{"reveal_path":"/n.md"}})",
       Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
      {0, R"({"v":1,"ok":"yes","data":{"url":"x"}})",
       Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
      {0, R"({"v":1,"ok":true,"data":{"url":"x"}} trailing)",
       Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeliveryAnswers::openAction(c.status, c.output), std::unexpected(c.error))
        << c.output;
  }
  // A field that is null reads the same as one that is absent.
  EXPECT_EQ(
      DeliveryAnswers::openAction(0, R"({"v":1,"ok":true,"data":{"url":"x","launched":null}})"),
      (DeliveryOpenAction{"x", std::nullopt, std::nullopt}));
}

TEST(DeliveryAnswersTest, MeetingProfileIsTheFirstWithTheRoutesId) {
  // Two profiles share the id "a" and differ only in connector, so the connector reveals which one
  // was picked.
  auto listing = DeliveryAnswers::destinations(
      0, R"({"v":1,"ok":true,"data":{"profiles":[{"profile_id":"a","connector":"x"},)"
         R"({"profile_id":"a","connector":"y"}],"defaults":{"meeting":"a"}}})");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->meetingProfile()->connector, "x");
  // The route is looked up at each call, so removing the defaults takes effect at once, and
  // without a route the result is null even though profiles exist.
  listing->defaults.clear();
  EXPECT_EQ(listing->meetingProfile(), nullptr);
  // Empty data is a valid, empty listing here, unlike the outbox, where a missing array is
  // refused.
  auto empty = DeliveryAnswers::destinations(0, R"({"v":1,"ok":true,"data":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, DestinationsListing{});
}

}  // namespace
}  // namespace klovi::app
