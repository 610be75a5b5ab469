// The executor with real helpers: the real klovi-notes-helper on a Notes
// store in a temporary file, and small programs that die mid-request,
// answer with something that is not JSON or never answer.
#include "klovi/app/notes/notes_helper_executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "klovi/app/notes/notes_record_decoder.h"
#include "notes_fixture.h"

namespace klovi::app {
namespace {

using ::testing::HasSubstr;
using H = NotesAppleScript::Handler;
using testing::offMain;

// Most tests here go through `call`, because the executor turns away requests made on the first
// thread. Each test asks the fixture for its own executor, and `helperPid` is the window on the
// helper's life: a pid while one is held, empty once it is dropped.
class NotesHelperExecutorTest : public testing::NotesFixture {
 public:
  // Consent is given up front so that a refusal can't hide what a test is after; the one test
  // about refusal withdraws it later.
  void SetUp() override { grantAccess(); }
  // The misbehaving helper of `mode`, linked under its mode's name.
  std::string fake(const std::string& mode) {
    const std::string path = dir_ / mode;
    // create_symlink throws if the path exists, so a test can link each mode only once.
    std::filesystem::create_symlink(KLOVI_FAKE_NOTES_HELPER, path);
    return path;
  }
  [[nodiscard]] static std::expected<AppleEventDescriptor, AppleEventFault> call(
      NotesHelperExecutor& executor, H handler, std::vector<std::string> arguments = {}) {
    // The lambda borrows the executor and the arguments by reference, which holds because the
    // result is handed back before this function returns.
    return offMain([&] { return executor.call(handler, arguments); });
  }
  // Waits, with a generous bound, until the executor has noticed that its
  // helper is gone.
  static bool helperDropped(NotesHelperExecutor& executor) {
    // 3000 rounds of 10 ms give about 30 seconds. The pid is read again after the loop, so running
    // out of time returns false instead of passing.
    for (int i = 0; i < 3000 && executor.helperPid(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !executor.helperPid();
  }
};

TEST_F(NotesHelperExecutorTest, ACallOnTheFirstThreadIsRefusedWithoutAHelper) {
  auto executor = this->executor();
  // Called directly, not through `call`, so that it runs on the test's own thread.
  auto reply = executor->call(H::listAccounts, {});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), AppleEventFault::mainThreadCaller());
  EXPECT_FALSE(executor->helperPid());
}

TEST_F(NotesHelperExecutorTest, TheHelperIsStartedOnceAndKeptBetweenRequests) {
  auto executor = this->executor();
  auto first = call(*executor, H::listAccounts);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(NotesRecordDecoder::rows(*first, 2)->front()[1], "On My Computer");
  const auto pid = executor->helperPid();
  ASSERT_TRUE(pid);
  // A different handler on purpose: the unchanged pid shows that the helper is kept across kinds
  // of request.
  ASSERT_TRUE(call(*executor, H::listFolders, {account().id}));
  EXPECT_EQ(executor->helperPid(), pid);
}

TEST_F(NotesHelperExecutorTest, CallsFromManyThreadsTakeTheOneHelperInTurn) {
  auto executor = this->executor();
  const std::string accountId = account().id;
  // Declared after the executor and the id, so destroyed before them. A future from std::async
  // waits for its thread when destroyed, so an early return from a failed ASSERT leaves no thread
  // using either.
  std::vector<std::future<std::expected<AppleEventDescriptor, AppleEventFault>>> calls;
  for (int i = 0; i < 4; ++i) {
    // The async policy matters: a deferred call would run inside get() on the first thread and be
    // refused.
    calls.push_back(std::async(std::launch::async,
                               [&] { return executor->call(H::listFolders, {accountId}); }));
  }
  for (auto& call : calls) {
    auto reply = call.get();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(NotesRecordDecoder::rows(*reply, 5)->size(), 1u);
  }
}

TEST_F(NotesHelperExecutorTest, RequestsTooLargeToCarryAreRefusedBeforeAnyHelperStarts) {
  auto executor = this->executor();
  // The size counts every argument: 1 byte for "f" plus 134,217,728 gives the 134,217,729 in the
  // message.
  auto big = call(*executor, H::createNote, {"f", std::string(134'217'728, 'a')});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message,
            "the Apple Notes helper could not be reached: this Apple Notes request is larger than "
            "the helper can carry back (134217729 bytes)");
  // At 60,000,001 bytes this is under the size refused above, but JSON writes the control
  // character 0x01 as six bytes, so the text grows to about 360 million.
  auto escaped = call(*executor, H::createNote, {"f", std::string(60'000'000, '\x01')});
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().message,
            "the Apple Notes helper could not be reached: this Apple Notes request does not fit "
            "in one frame once escaped");
  EXPECT_FALSE(executor->helperPid());
}

TEST_F(NotesHelperExecutorTest, BadHelpersGiveAnUnknownOutcomeAndAreReplaced) {
  const std::pair<std::string, std::string> cases[] = {
      {"die-mid-request",
       "the Apple Notes helper stopped before answering; the request may still have been applied, "
       "so Klovi will check before writing anything again"},
      {"non-json", "the Apple Notes helper answered with something Klovi could not read"},
      {"never-answer", "Apple Notes did not answer within 5s"},
  };
  for (const auto& [mode, message] : cases) {
    // The link is made once per mode, outside the attempt loop. The second attempt shows that a
    // failed helper leaves the executor able to start another and report the same fault.
    auto executor = this->executor(fake(mode));
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto reply = call(*executor, H::noteById, {"x"});
      ASSERT_FALSE(reply) << mode;
      // All three share the deadline's code, since in none of them can the caller tell whether
      // Notes applied the request.
      EXPECT_EQ(reply.error().code, AppleEventFault::deadlineExceededCode) << mode;
      EXPECT_EQ(reply.error().message, message) << mode;
      EXPECT_FALSE(executor->helperPid()) << mode;
    }
  }
}

TEST_F(NotesHelperExecutorTest, AStalledStoreGivesTheDeadlineAndAFreshHelperNext) {
  auto executor = this->executor();
  ASSERT_TRUE(call(*executor, H::listAccounts));
  const pid_t first = *executor->helperPid();
  // While the test holds the store, the helper can't finish its request; the lock must go before
  // the next call, or that would stall too.
  testing::StoreLock lock(storePath());
  auto stalled = call(*executor, H::listAccounts);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), AppleEventFault::deadlineExceeded());
  EXPECT_FALSE(executor->helperPid());
  lock.release();
  // The slot is given back only once the killed helper is reaped.
  auto next = call(*executor, H::listAccounts);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_NE(executor->helperPid(), first);
  // Signal 0 only probes for the process. One killed but not yet reaped would still be found, so
  // ESRCH shows that it was reaped.
  EXPECT_EQ(::kill(first, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(NotesHelperExecutorTest, AHelperKilledBetweenRequestsIsReplaced) {
  auto executor = this->executor();
  ASSERT_TRUE(call(*executor, H::listAccounts));
  const pid_t first = *executor->helperPid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // Without this wait the next request could still go to the dead helper and come back as an
  // unknown outcome.
  ASSERT_TRUE(helperDropped(*executor));
  auto next = call(*executor, H::listAccounts);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_NE(executor->helperPid(), first);
}

TEST_F(NotesHelperExecutorTest, AFaultFromNotesPassesThroughAndTheHelperStays) {
  auto executor = this->executor();
  ASSERT_TRUE(call(*executor, H::listAccounts));
  const auto pid = executor->helperPid();
  ASSERT_TRUE(user().setConsent(platform::NotesStore::Consent::denied));
  auto refused = call(*executor, H::listAccounts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (AppleEventFault{-1743, "Klovi is not allowed to send Apple events to Notes"}));
  // A refusal is a proper answer, so the helper is kept, unlike after a missed deadline or an
  // unreadable reply.
  EXPECT_EQ(executor->helperPid(), pid);
}

TEST_F(NotesHelperExecutorTest, AMissingHelperIsUnavailableAndShutdownIsFinal) {
  auto missing = std::make_shared<NotesHelperExecutor>(
      5.0, [] { return std::optional<std::string>(); }, env_, platform::Clock::real());
  auto reply = call(*missing, H::listAccounts);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().isHelperUnavailable());
  EXPECT_THAT(reply.error().message, HasSubstr("klovi-notes-helper is missing"));

  auto executor = this->executor();
  ASSERT_TRUE(call(*executor, H::listAccounts));
  // The helper was running before this, so the refusal below comes from the shutdown and not from
  // a failed start.
  EXPECT_TRUE(executor->shutdown());
  auto after = call(*executor, H::listAccounts);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), AppleEventFault::helperUnavailable("Klovi is shutting down"));
}

class LocateHelperTest : public testing::NotesFixture {
 public:
  std::string file(const std::string& relative, bool executable) {
    const std::string path = dir_ / relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary and closes at the end of the statement. The chmod that follows
    // sets the exact mode whatever the umask.
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  std::optional<std::string> locate(const std::map<std::string, std::string>& env,
                                    const std::string& own) {
    return NotesHelperExecutor::locateHelper(env, own, platform::FileSystem::posix());
  }
};

TEST_F(LocateHelperTest, AnInstallUsesItsOwnBinAndRefusesLinksThatLeaveIt) {
  file("prefix/share/klovi/bin/record-start", true);
  const std::string installed = file("prefix/bin/klovi-notes-helper", true);
  const std::string own = dir_ / "prefix/bin/klovi-app";
  const std::string linked = dir_ / "prefix/share/klovi/bin/klovi-notes-helper";
  // A relative target is resolved from the link's own folder: three steps up from
  // prefix/share/klovi/bin is prefix, so it lands on prefix/bin.
  std::filesystem::create_symlink("../../../bin/klovi-notes-helper", linked);
  // Resolved now, while the file exists, because canonical throws on a missing path. The temporary
  // folder may itself lie behind a link.
  const std::string real = std::filesystem::canonical(installed);
  EXPECT_EQ(locate({{"KLOVI_NOTES_HELPER", "/elsewhere"}}, own), real);

  std::filesystem::remove(linked);
  // The outside helper is executable, so leaving the prefix is the only ground for refusing it.
  std::filesystem::create_symlink(file("outside/klovi-notes-helper", true), linked);
  std::filesystem::remove(installed);
  std::filesystem::create_symlink(dir_ / "outside/klovi-notes-helper", installed);
  EXPECT_EQ(locate({}, own), std::nullopt);
  // The link has to go first: writing through it would change the outside file and leave the link
  // in place.
  std::filesystem::remove(installed);
  file("prefix/bin/klovi-notes-helper", true);
  // The shared folder's link still leads outside, yet the real file in bin is found.
  EXPECT_EQ(locate({}, own), real);
}

TEST_F(LocateHelperTest, OutsideAnInstallTheVariableDecidesElseTheProgramsFolder) {
  const std::string beside = file("build/klovi-notes-helper", true);
  const std::string own = dir_ / "build/klovi-app";
  const std::string plain = file("plain-file", false);
  // A usable helper lies beside the program, but a variable naming a file that can't be run isn't
  // passed over in its favour.
  EXPECT_EQ(locate({{"KLOVI_NOTES_HELPER", plain}}, own), std::nullopt);
  EXPECT_EQ(locate({{"KLOVI_NOTES_HELPER", beside}}, own), beside);
  EXPECT_EQ(locate({{"KLOVI_NOTES_HELPER", ""}}, own), beside);
  EXPECT_EQ(locate({}, dir_ / "elsewhere/klovi-app"), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
