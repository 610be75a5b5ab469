// The hand-over between two starts of the application, as two real
// processes on a private session bus: this test binary plays each start.
#include "klovi/gui/app/app_bus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/run_process.h"
#include "support/private_bus.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

// The flush matters because stdout is a pipe here and so is fully buffered: without it a line
// could stay in the child while the test waits in readLine.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// One start: claims the name or hands its arguments over. As the owner it
// prints every request it is sent, and ends at Quit.
int startRole(const std::vector<std::string>& args) {
  // QCoreApplication keeps references to argc and argv, so both are locals that outlive it. It is
  // built before the bus, which needs an application object to have its events delivered.
  int argc = 1;
  char name[] = "klovi-app";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  AppBus bus(QDBusConnection::sessionBus());
  // The program name goes first, as in a real argv, so the test's own arguments start at index 1.
  std::vector<std::string> arguments = {"klovi-app"};
  arguments.insert(arguments.end(), args.begin(), args.end());
  const auto claim = bus.claimOrForward(StartRequest::parse(arguments));
  if (!claim) {
    say("error " + claim.error().toString());
    return 1;
  }
  // A start that is alone or has forwarded returns before exec, so its status is 0 and it prints
  // just one line.
  if (*claim == AppBus::Claim::alone) {
    say("alone");
    return 0;
  }
  if (*claim == AppBus::Claim::forwarded) {
    say("forwarded");
    return 0;
  }
  QObject::connect(&bus, &AppBus::urlOpened,
                   [](const QString& url) { say("url " + url.toStdString()); });
  QObject::connect(&bus, &AppBus::reopenRequested, [] { say("reopen"); });
  // The type name is printed too, so that a test can tell a plain string from one still wrapped in
  // a D-Bus type.
  QObject::connect(&bus, &AppBus::tabRequested, [](const QVariant& tab) {
    say("tab " + tab.toString().toStdString() + " (" + tab.typeName() + ")");
  });
  // The line is out before the loop is told to stop. exec then returns 0, which the tests read as
  // the owner's exit status.
  QObject::connect(&bus, &AppBus::quitRequested, [] {
    say("quit");
    QCoreApplication::quit();
  });
  // Printed only after the claim and all the connections, so a test that has read it can send a
  // request at once without losing it.
  say("owner");
  return QCoreApplication::exec();
}

// The initialiser does the work: it registers the role before main runs. The value itself is not
// needed.
const bool kRoles = klovi::testing::addChildRoles({{"app-bus-start", startRole}});

class AppBusTest : public ::testing::Test {
 protected:
  ChildProcess start(const std::vector<std::string>& args) { return start(args, bus_.envEntry()); }
  static ChildProcess start(const std::vector<std::string>& args, const std::string& busEntry) {
    return ChildProcess::inRole(
        "app-bus-start", args,
        ChildOptions{.env = std::vector<std::string>{"PATH=/usr/bin:/bin", busEntry},
                     .in = Stdio::discard()});
  }

  // GoogleTest builds a new fixture for each test, so a name claimed in one test is not held in
  // the next.
  testing::PrivateBus bus_;
};

TEST_F(AppBusTest, SecondStartHandsItsUrlsToTheRunningOneInOrderAndEnds) {
  ChildProcess first = start({});
  // Reading this line first settles who owns the name; two starts racing for it could end either
  // way.
  ASSERT_EQ(first.readLine(), "owner\n");

  ChildProcess second =
      start({"klovi://open-note?marker=abc", "--tab", "general", "https://example.com/x"});
  EXPECT_EQ(second.readLine(), "forwarded\n");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.readLine(), "url klovi://open-note?marker=abc\n");
  // The two links arrive as separate requests in argument order, with no line for the "--tab
  // general" between them.
  EXPECT_EQ(first.readLine(), "url https://example.com/x\n");

  ChildProcess quit = start({"--quit"});
  EXPECT_EQ(quit.readLine(), "forwarded\n");
  EXPECT_EQ(quit.wait(), 0);
  EXPECT_EQ(first.readLine(), "quit\n");
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(AppBusTest, EachKindOfSecondStartReachesTheOwnerAsItsOwnRequest) {
  // Options other than a quit come through as a plain reopen, and a quit beside a link yields
  // "quit" alone.
  const struct {
    std::vector<std::string> args;
    std::string heard;
  } cases[] = {
      {{}, "reopen\n"},
      {{"--tab", "recordings"}, "reopen\n"},
      {{"--sheet", "history", "--setting", "general.launch-at-login"}, "reopen\n"},
      {{"klovi://hello?campaign=spring"}, "url klovi://hello?campaign=spring\n"},
      {{"--quit", "klovi://hello"}, "quit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ChildProcess owner = start({});
    ASSERT_EQ(owner.readLine(), "owner\n");
    ChildProcess second = start(c.args);
    EXPECT_EQ(second.readLine(), "forwarded\n");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(owner.readLine(), c.heard);
    // The owner is killed and reaped in each round because the next one needs the name free to
    // become owner itself.
    owner.kill(SIGKILL);
    owner.wait();
  }
}

TEST_F(AppBusTest, TheNameIsFreeForTheNextStartOnceTheOwnerHasQuit) {
  ChildProcess first = start({});
  ASSERT_EQ(first.readLine(), "owner\n");
  ChildProcess quit = start({"--quit"});
  EXPECT_EQ(quit.wait(), 0);
  EXPECT_EQ(first.wait(), 0);

  ChildProcess next = start({"klovi://hello"});
  EXPECT_EQ(next.readLine(), "owner\n");
  next.kill(SIGKILL);
}

TEST_F(AppBusTest, TheOwnerHearsOpenTabSignalsFromAnySender) {
  ChildProcess owner = start({});
  ASSERT_EQ(owner.readLine(), "owner\n");
  // As klovi-recorder sends it: a signal on the object, to nobody in
  // particular.
  const auto sent =
      klovi::testing::runProcess({"gdbus", "emit", "--session", "--object-path", AppBus::kPath,
                                  "--signal", "com.brenlow.klovi.OpenTab", "'recordings'"},
                                 "", {"PATH=/usr/bin:/bin", bus_.envEntry()});
  ASSERT_EQ(sent.status, 0) << sent.err;
  // The inner quotes in 'recordings' are GVariant text for a string, hence the QString here.
  EXPECT_EQ(owner.readLine(), "tab recordings (QString)\n");
  owner.kill(SIGKILL);
}

TEST_F(AppBusTest, WithoutASessionBusAStartRunsAlone) {
  // No socket exists at this path, so the connection fails and there is no name to claim.
  ChildProcess lone =
      start({"klovi://hello"}, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
  EXPECT_EQ(lone.readLine(), "alone\n");
  EXPECT_EQ(lone.wait(), 0);
}

}  // namespace
}  // namespace klovi::gui::app
