// Command lines `klovi` does not accept, and its help, run as child
// processes: a clear message, the usage status, no answer that could be
// mistaken for one, and nothing written.
#include <string>
#include <vector>

#include "support/cli_fixture.h"
#include "usage.h"

namespace klovi::cli::testing {
namespace {

class CommandLineTest : public KloviTest {};

TEST_F(CommandLineTest, HelpPrintsEveryUsageLine) {
  Answer run = sandbox_.klovi({"help"});
  ASSERT_EQ(run.status, 0);
  // Each usage text is searched for with its line end, so one that is cut short or runs on into
  // other text does not pass.
  for (std::string_view usage :
       {kArtifactCreateUsage, kDeliverUsage, kDestinationsListUsage, kDeliveryOpenUsage,
        kDeliveriesListUsage, kRetryUsage, kAckUsage, kRecoverUsage, kPruneUsage}) {
    EXPECT_NE(run.out.find(std::string(usage) + "\n"), std::string::npos) << usage;
  }
}

TEST_F(CommandLineTest, UnacceptedCommandLinesAreUsageErrors) {
  // Sets up a destination first, so that the refusals below come from the command line and not
  // from missing configuration.
  useNotesFolder();
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool envelope;  // a --json command line answers with a failure envelope
  };
  // The envelope follows the --json flag and not the verb: an unknown command with --json still
  // gets one, while delivery open without --json gets plain text only.
  const Case cases[] = {
      {{}, "klovi: no verb given", false},
      {{"frobnicate"}, "klovi: unknown command 'frobnicate'", false},
      {{"delivery", "frob", "--json"}, "klovi: unknown command 'delivery frob'", true},
      {{"artifact"}, "klovi: unknown command 'artifact'", false},
      {{"deliver", "m-1", "--operation=create", "--bogus"}, "klovi: unknown flag --bogus", false},
      {{"deliver", "--operation=create"}, "klovi: missing artifact id", false},
      {{"deliver", "m-1", "--operation"}, "klovi: flag --operation needs a value", false},
      {{"deliver", "m-1", "m-2", "--operation=create"},
       "klovi: more than one artifact id given",
       false},
      {{"deliveries", "list"}, "klovi: missing --failed", false},
      {{"deliveries", "list", "--json"}, "klovi: missing --failed", true},
      {{"deliveries", "list", "--failed", "--json", "--all"}, "klovi: unknown flag --all", true},
      {{"destinations", "list", "--json", "extra"}, "klovi: unexpected argument 'extra'", true},
      {{"delivery", "open", "R-1"}, "klovi: missing --json", false},
      {{"delivery", "open", "--json"}, "klovi: missing receipt id", true},
      {{"delivery", "retry"}, "klovi: missing receipt id", false},
      {{"delivery", "ack", "a", "b"}, "klovi: more than one receipt or artifact id given", false},
      {{"delivery", "recover", "now"}, "klovi: unexpected argument 'now'", false},
  };
  for (const Case& c : cases) {
    Answer run = sandbox_.klovi(c.args);
    std::string name = c.message;
    EXPECT_EQ(run.status, 2) << name;
    EXPECT_EQ(run.firstErrLine(), c.message);
    if (c.envelope) {
      // The outbox reader serves for every verb here, destinations list and delivery open
      // included, because a failure envelope reads the same whichever command was refused.
      auto data = DeliveryAnswers::outboxListing(run.status, run.out);
      ASSERT_FALSE(data.has_value()) << name;
      EXPECT_EQ(data.error().errorClass, "config") << name;
      // The envelope carries the bare message. The "klovi: " prefix belongs to standard error
      // only, so it is added back before comparing.
      EXPECT_EQ("klovi: " + data.error().message, c.message);
    } else {
      EXPECT_EQ(run.out, "") << name;
    }
  }
  // Checked once after all cases: no refused command line may create even the state folder.
  EXPECT_FALSE(Sandbox::exists(sandbox_.stateDir()));
}

}  // namespace
}  // namespace klovi::cli::testing
