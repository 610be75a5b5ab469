// klovi-notes-helper as a program: started as the application starts it,
// it serves requests on standard input and output and exits 0 whichever
// way serving ends: at the end of input, after an oversize request, when
// its answers have no reader, and when its parent is killed; started after
// the process that started it is gone, whoever adopted it (process 1, or a
// subreaper as in a container or a user's service manager), it ends before
// reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <future>

#include "klovi/app/notes/notes_helper_server.h"
#include "klovi/app/notes/notes_helper_wire.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "notes_fixture.h"

extern char** environ;

namespace klovi::app {
namespace {

using Wire = NotesHelperWire;
using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;

// Starts the helper with this role's own standard input (which the test
// keeps open) and standard output, prints the helper's process id and waits
// to be killed.
int leaveAnOrphanHelper() {
  // The helper's environment: this one's, naming this process its starter.
  std::vector<std::string> variables;
  for (char** each = environ; *each != nullptr; ++each) variables.emplace_back(*each);
  variables.push_back(std::string(NotesHelperServer::parentVariable) + "=" +
                      std::to_string(::getpid()));
  std::vector<char*> env;
  for (std::string& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);
  int gone[2];
  if (::pipe(gone) != 0) return 2;
  const pid_t starter = ::getpid();
  const pid_t orphan = ::fork();
  if (orphan < 0) return 2;
  if (orphan == 0) {
    ::close(gone[1]);
    char byte;
    // End of file: the process that started it is ending.
    while (::read(gone[0], &byte, 1) < 0) {
    }
    // An ending process lets go of its files before its children are
    // handed on: wait until this one has been adopted.
    while (::getppid() == starter) {
      const timespec pause{0, 100'000};
      ::nanosleep(&pause, nullptr);
    }
    const std::string line = "parent " + std::to_string(::getppid()) + "\n";
    (void)!::write(2, line.data(), line.size());
    ::execle(KLOVI_NOTES_HELPER_BINARY, KLOVI_NOTES_HELPER_BINARY, nullptr, env.data());
    ::_exit(127);
  }
  return 0;
}

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    // Leaves behind a process that waits for this role to end, says on
    // standard error which parent it has been handed to, and becomes the
    // helper with this role's standard input and output, started by this
    // role as the application starts it (it names its starter).
    {"notes-helper-orphan", [](const std::vector<std::string>&) { return leaveAnOrphanHelper(); }},
    // The same beneath a subreaper (this role), which adopts the orphan,
    // waits for it and exits with its status.
    {"notes-helper-orphan-under-subreaper",
     [](const std::vector<std::string>&) {
       if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 2;
       const pid_t starter = ::fork();
       if (starter < 0) return 2;
       if (starter == 0) ::_exit(leaveAnOrphanHelper());
       int status = 0;
       if (::waitpid(starter, &status, 0) != starter || !WIFEXITED(status) ||
           WEXITSTATUS(status) != 0) {
         return 2;
       }
       const pid_t adopted = ::waitpid(-1, &status, 0);
       return adopted > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 3;
     }},
    {"notes-helper-parent",
     [](const std::vector<std::string>&) {
       using Stdio = platform::ChildProcessHandle::Stdio;
       auto helper = platform::ChildProcessHandle::spawn(KLOVI_NOTES_HELPER_BINARY, {},
                                                         std::nullopt, Stdio::inherit(),
                                                         Stdio::inherit(), Stdio::nullDevice());
       if (!helper) return 2;
       const std::string line = std::to_string((*helper)->pid()) + "\n";
       (void)!::write(1, line.data(), line.size());
       for (;;) ::pause();
     }},
});

class NotesHelperProgramTest : public testing::NotesFixture {
 public:
  void SetUp() override { grantAccess(); }
  // The helper as the application starts it, its standard error on a pipe
  // the test reads once it has ended.
  ChildProcess start(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), KLOVI_NOTES_HELPER_BINARY);
    ChildOptions options;
    options.env = std::vector<std::string>{"HOME=" + dir_.path(), "TMPDIR=" + dir_.path(),
                                           "KLOVI_NOTES_STORE=" + storePath()};
    options.err = klovi::testing::Stdio::pipe();
    return ChildProcess(std::move(arguments), std::move(options));
  }
  static std::string request(NotesAppleScript::Handler handler,
                             std::vector<std::string> arguments = {}) {
    return *Wire::encode(Wire::Request::make(handler, std::move(arguments)));
  }
  static Wire::Response answer(ChildProcess& helper) {
    std::string line = helper.readLine();
    EXPECT_FALSE(line.empty());
    if (!line.empty()) line.pop_back();
    auto response = Wire::decodeResponse(line);
    EXPECT_TRUE(response) << line.substr(0, 200);
    return response.value_or(Wire::Response{});
  }
};

TEST_F(NotesHelperProgramTest, AtTheEndOfInputItExitsZeroWithoutWritingAndIgnoresArguments) {
  auto helper = start({"--some-option", "value"});
  helper.closeInput();
  EXPECT_EQ(helper.readToEnd(), "");
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.readErrToEnd(), "");
}

TEST_F(NotesHelperProgramTest, ArgumentsChangeNothingAndServingWritesNoErrors) {
  auto helper = start({"--bogus", "help"});
  helper.send("\n");
  EXPECT_EQ(answer(helper).code, AppleEventFault::helperUnavailableCode);
  helper.send(request(NotesAppleScript::Handler::listAccounts));
  EXPECT_TRUE(answer(helper).ok);
  // The input read to its end: a last fragment without its newline is no
  // request, and gets no answer.
  helper.send("{\"v\":1");
  helper.closeInput();
  EXPECT_EQ(helper.readToEnd(), "");
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.readErrToEnd(), "");
}

TEST_F(NotesHelperProgramTest, HelpSaysWhatStartsItAndServesNothing) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--bogus", "--help"}}) {
    SCOPED_TRACE(arguments.back());
    auto helper = start(arguments);
    // A request that a serving helper would answer.
    helper.send(request(NotesAppleScript::Handler::listAccounts));
    helper.closeInput();
    EXPECT_EQ(helper.readToEnd(),
              "klovi-notes-helper is a child of the Klovi application, which starts it itself "
              "and sends it Notes requests on its standard input; there is no need to run it by "
              "hand.\n");
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(helper.readErrToEnd(), "");
  }
}

TEST_F(NotesHelperProgramTest, UnreadableRequestsAreAnsweredAndServingGoesOn) {
  auto helper = start();
  helper.send("\n");
  auto empty = answer(helper);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.code, AppleEventFault::helperUnavailableCode);
  EXPECT_EQ(empty.message, "the Apple Notes helper could not read the request");
  helper.send(R"({"v":1,"handler":"kloviwhat","arguments":[]})"
              "\n");
  EXPECT_EQ(answer(helper).message, "unknown Apple Notes handler \"kloviwhat\"");
  helper.send(request(NotesAppleScript::Handler::listAccounts));
  auto accounts = answer(helper);
  EXPECT_TRUE(accounts.ok);
  auto descriptor = Wire::unflatten(accounts.descriptor.value_or(""));
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->items().size(), 1u);
  helper.closeInput();
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(NotesHelperProgramTest, AnOversizeRequestIsAnsweredThenTheHelperExitsZero) {
  auto helper = start();
  const std::string chunk(1 << 20, 'a');
  size_t left = Wire::maxFrameBytes + 1;
  while (left > 0) {
    const size_t n = std::min(left, chunk.size());
    ASSERT_TRUE(helper.send(std::string_view(chunk).substr(0, n)));
    left -= n;
  }
  auto refused = answer(helper);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code, AppleEventFault::helperUnavailableCode);
  EXPECT_EQ(refused.message, "the Apple Notes helper was sent a request too large to read");
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(NotesHelperProgramTest, AnAnswerWithoutAReaderEndsServingWithEpipeNotASignal) {
  auto helper = start();
  helper.closeOutput();
  helper.send(request(NotesAppleScript::Handler::listAccounts));
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(NotesHelperProgramTest, WhenItsParentIsKilledTheHelperExitsZero) {
  // Orphans are handed to this process, so the helper's end can be seen.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ChildOptions options;
  options.err = klovi::testing::Stdio::discard();
  auto parent = ChildProcess::inRole("notes-helper-parent", {}, std::move(options));
  const std::string line = parent.readLine();
  ASSERT_FALSE(line.empty());
  const pid_t helper = static_cast<pid_t>(std::stoi(line));
  // An answer shows the helper serving, its parent watch started (a parent
  // gone before that would leave it watching its new parent). The empty
  // request touches no store.
  ASSERT_TRUE(parent.send("\n"));
  std::string answered = parent.readLine();
  ASSERT_FALSE(answered.empty());
  answered.pop_back();
  auto served = Wire::decodeResponse(answered);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->code, AppleEventFault::helperUnavailableCode);
  parent.kill(SIGKILL);
  EXPECT_EQ(parent.wait(), 128 + SIGKILL);
  // The helper's input stays open (this test holds its write end): only the
  // parent watch can end it.
  auto ended =
      std::async(std::launch::async, [helper] { return klovi::testing::waitForExit(helper); });
  if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::kill(helper, SIGKILL);
    FAIL() << "the helper outlived its parent";
  }
  EXPECT_EQ(ended.get(), 0);
}

// Whoever adopted it (process 1 here, a subreaper in a container; this
// test's own subreaper in the second case), a helper started after its
// starter has gone ends before reading: a request on its open input goes
// unanswered.
TEST_F(NotesHelperProgramTest, AHelperWhoseParentIsAlreadyGoneEndsWithoutReading) {
  for (const char* role : {"notes-helper-orphan", "notes-helper-orphan-under-subreaper"}) {
    SCOPED_TRACE(role);
    ChildOptions options;
    options.env = std::vector<std::string>{"HOME=" + dir_.path(), "TMPDIR=" + dir_.path(),
                                           "KLOVI_NOTES_STORE=" + storePath()};
    options.err = klovi::testing::Stdio::pipe();
    auto child = ChildProcess::inRole(role, {}, std::move(options));
    // A request waits on the helper's input, which the test keeps open: a
    // helper that served would answer it and then wait for the next one.
    ASSERT_TRUE(child.send(request(NotesAppleScript::Handler::listAccounts)));
    const std::string parent = child.readErrLine();
    EXPECT_TRUE(parent.starts_with("parent ")) << parent;
    // The helper has ended once nothing holds its output any more.
    EXPECT_EQ(child.readLine(), "") << "adopted by " << parent;
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.readErrToEnd(), "");
  }
}

TEST(NotesHelperStarterTest, OnlyAPlainProcessIdAboveOneNamesTheStarter) {
  EXPECT_EQ(NotesHelperServer::startedBy("4242"), pid_t{4242});
  EXPECT_EQ(NotesHelperServer::startedBy("2"), pid_t{2});
  for (const char* refused :
       {"", "1", "0", "-5", "+5", " 42", "42 ", "4x", "4294967296", "12345678901"}) {
    EXPECT_EQ(NotesHelperServer::startedBy(refused), std::nullopt) << '"' << refused << '"';
  }
}

}  // namespace
}  // namespace klovi::app
