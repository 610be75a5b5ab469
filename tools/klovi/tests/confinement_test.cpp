// A note asked for at a path outside its destination is refused, and
// "outside" is judged on the bytes of the path, as Linux names files: a
// spelling that is only canonically equivalent to the destination's names
// another folder. Run as child processes over real folders.
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_fixture.h"

namespace klovi::cli::testing {
namespace {

// "café" with a composed é (U+00E9), and with e + a combining acute
// (U+0301): two different folder names.
const std::string kComposed = "caf\xC3\xA9";
const std::string kDecomposed = "cafe\xCC\x81";

class ConfinementTest : public KloviTest {
 protected:
  std::vector<std::string> entries(const std::string& relative) const {
    std::vector<std::string> names;
    if (!Sandbox::exists(sandbox_.path(relative))) return names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.path(relative))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(ConfinementTest, ANoteUnderTheOtherSpellingOfTheDestinationIsRefused) {
  sandbox_.makeDirectory("X/" + kComposed + "/vault");
  sandbox_.makeDirectory("X/" + kComposed + "/notes");
  writeDestinations({R"({"profile_id":"vault","connector":"obsidian","config":{"vault_path":")" +
                         sandbox_.path("X/" + kComposed + "/vault") + R"("}})",
                     folderProfile("notes", sandbox_.path("X/" + kComposed + "/notes"))});
  createArtifact("m-1", "# Standup\n\nShip it.\n");
  struct Case {
    std::string profile;
    std::string folder;  // the destination's folder name under "X/café"
    bool siblingExists;  // a folder spelled the other way is already there
  };
  const Case cases[] = {
      {"vault", "vault", false},
      {"vault", "vault", true},
      {"notes", "notes", false},
      {"notes", "notes", true},
  };
  for (const Case& c : cases) {
    const std::string sibling = "X/" + kDecomposed + "/" + c.folder;
    std::filesystem::remove_all(sandbox_.path("X/" + kDecomposed));
    if (c.siblingExists) sandbox_.makeDirectory(sibling);
    const std::string name = c.profile + (c.siblingExists ? " beside a sibling" : " alone");

    Answer run = deliver("m-1", "create", c.profile, sandbox_.path(sibling + "/n.md"));
    EXPECT_EQ(run.status, 1) << name << ": " << run.out << run.err;
    DeliveryPorcelain line = DeliveryPorcelain::parse(run.out);
    EXPECT_EQ(line.status, "failed") << name;
    EXPECT_EQ(line.errorClass, "config") << name;
    EXPECT_EQ(run.firstErrLine(),
              "klovi: " + sandbox_.path(sibling + "/n.md") +
                  (c.profile == "vault" ? " lies outside the vault"
                                        : " lies outside the destination folder"))
        << name;
    // Nothing was written on either side of the spelling.
    EXPECT_EQ(entries(sibling), std::vector<std::string>{}) << name;
    EXPECT_EQ(Sandbox::exists(sandbox_.path("X/" + kDecomposed)), c.siblingExists) << name;
    EXPECT_EQ(entries("X/" + kComposed + "/" + c.folder), std::vector<std::string>{}) << name;
  }
}

}  // namespace
}  // namespace klovi::cli::testing
