// The small pieces that tie an import run to the application: the run
// marker, the summarizing breadcrumb and where the summary-failure sidecar
// goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "klovi/engine/import_failure_sidecar.h"
#include "klovi/engine/import_phase_breadcrumb.h"
#include "klovi/engine/import_run_identity.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

using json::JSONValue;

TEST(ImportRunIdentityTest, MarkersThatParseAndMarkersThatDoNot) {
  // Both parts are plain digits, up to 12 in the first and up to 10 in the second. The first one
  // becomes requestedAt.
  auto identity = ImportRunIdentity::fromMarker("IMPORT_1741064767_123");
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->marker, "IMPORT_1741064767_123");
  EXPECT_EQ(identity->requestedAt, 1741064767);
  EXPECT_EQ(ImportRunIdentity::fromMarker("IMPORT_123456789012_1234567890")->requestedAt,
            123456789012);
  // The entries break the form by letter case, a third or missing number, an empty one, 13 or 11
  // digits where 12 and 10 are the limits, a sign, letters, or a space at the end.
  for (const char* bad :
       {"import_1_2", "IMPORT_1_2_3", "IMPORT__2", "IMPORT_1_", "IMPORT_1234567890123_1",
        "IMPORT_1_12345678901", "IMPORT_abc_1", "IMPORT_+1_2", "IMPORT_1", "", "IMPORT_1_2 "}) {
    EXPECT_FALSE(ImportRunIdentity::fromMarker(bad).has_value()) << bad;
  }
  // Other manifest keys are ignored. The marker has to be a string: the integer 5 below gives no
  // identity.
  EXPECT_EQ(ImportRunIdentity::fromManifest(
                {{"run_marker", JSONValue::string("IMPORT_5_6")}, {"x", JSONValue::null()}}),
            (ImportRunIdentity{"IMPORT_5_6", 5}));
  EXPECT_FALSE(ImportRunIdentity::fromManifest({{"run_marker", JSONValue::integer(5)}}));
  EXPECT_FALSE(ImportRunIdentity::fromManifest({}));
}

TEST(ImportRunIdentityTest, BreadcrumbIsOneWholeLine) {
  std::ostringstream out;
  ImportPhaseBreadcrumb::emit(out);
  EXPECT_EQ(out.str(), "klovi-import-phase: summarizing\n");
  EXPECT_EQ(ImportPhaseBreadcrumb::phase("summarizing"), ImportPhaseBreadcrumb::Phase::summarizing);
  EXPECT_FALSE(ImportPhaseBreadcrumb::phase("Summarizing").has_value());
}

TEST(ImportFailureSidecarTest, PathsInTheStateFolder) {
  // Blank space around the state folder and around the marker is trimmed before the two are
  // joined.
  platform::FixedEnvironment env({{"KLOVI_STATE_DIR", " /state \n"}, {"HOME", "/home/ana"}},
                                 "/home/from-users");
  EXPECT_EQ(ImportFailureSidecar::path(" IMPORT_1_2 ", env),
            "/state/import-failures/IMPORT_1_2.summary.failed");
  // Such markers are empty once trimmed, or would lead to another folder than import-failures.
  for (const char* unusable : {"", "  ", "a/b", "..", "."}) {
    EXPECT_FALSE(ImportFailureSidecar::path(unusable, env).has_value()) << unusable;
  }
  // A state folder of blanks counts as unset, so the path is built below HOME. With HOME empty
  // too, the second constructor argument takes its place.
  env.set("KLOVI_STATE_DIR", "  ");
  EXPECT_EQ(ImportFailureSidecar::path("m", env),
            "/home/ana/.local/state/klovi/import-failures/m.summary.failed");
  env.set("HOME", "");
  EXPECT_EQ(ImportFailureSidecar::path("m", env),
            "/home/from-users/.local/state/klovi/import-failures/m.summary.failed");
  // An empty action comes back when the flag is false, and also when the marker gives no path.
  EXPECT_EQ(ImportFailureSidecar::action(false, "m", env), ImportFailureSidecar::Action{});
  EXPECT_EQ(ImportFailureSidecar::action(true, "..", env), ImportFailureSidecar::Action{});
  EXPECT_EQ(ImportFailureSidecar::action(true, "m", env).writePath,
            "/home/from-users/.local/state/klovi/import-failures/m.summary.failed");
}

TEST(ImportFailureSidecarTest, FolderIsMadePrivate) {
  klovi::testing::TempDir dir;
  const std::string folder = dir.path() + "/state/import-failures";
  // The argument is the path of the sidecar file. Its folder is made together with the missing
  // parent, while the file itself need not exist.
  ImportFailureSidecar::prepareDirectory(platform::FileSystem::posix(),
                                         folder + "/m.summary.failed");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  ::chmod(folder.c_str(), 0755);
  // A folder that is already there with mode 0755 is tightened to 0700, not accepted as it is.
  ImportFailureSidecar::prepareDirectory(platform::FileSystem::posix(),
                                         folder + "/m.summary.failed");
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace klovi::engine
