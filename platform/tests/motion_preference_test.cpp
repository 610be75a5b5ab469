// The desktop's motion preference: KDE's kdeglobals read from a table of
// documents, and the whole read, GSettings included, in a child process of
// its own per case (GLib settles its schema source and settings backend
// once per process), over a schema compiled for the case and GSettings'
// keyfile backend in a temporary XDG_CONFIG_HOME.
#include "klovi/platform/motion_preference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/internal/kde_globals.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

// Initializing this constant registers the role when the binary starts, so the copy started by
// expectAnswer() finds it under the same name.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    // Reads the desktop's preference as a program does, and says it.
    {"motion-preference",
     [](const std::vector<std::string>&) {
       // Uses the real process environment and file system, which is why expectAnswer() can steer
       // the result through the child's variables and a temporary directory.
       auto preference = makeDesktopMotionPreference(Environment::process(), FileSystem::posix());
       std::printf("%s\n", preference->reduceMotion() ? "reduce" : "allow");
       return 0;
     }},
});

// nullopt means that no usable factor was found, which has to stay distinct from 0.0, the value
// that asks for reduced motion. Flags such as [$i] are ignored on a group or key, while a locale
// such as [de] makes it a different entry. The value must be a number to its end, so "0x" is
// refused and not read as 0.
TEST(KdeGlobals, TheAnimationFactorIsReadFromTheKdeGroupAlone) {
  struct Case {
    const char* what;
    const char* text;
    std::optional<double> factor;
  };
  const Case cases[] = {
      {"off", "[KDE]\nAnimationDurationFactor=0\n", 0.0},
      {"slower, spaced, with a comment and no final newline",
       "# user\n[General]\nName=x\n\n[KDE]\n  AnimationDurationFactor = 0.5  ", 0.5},
      {"flags on the entry and on the group", "[KDE][$i]\nAnimationDurationFactor[$i]=0\n", 0.0},
      {"the last line wins", "[KDE]\nAnimationDurationFactor=0\nAnimationDurationFactor=1\n", 1.0},
      {"the group given twice",
       "[KDE]\nAnimationDurationFactor=2\n[Icons]\n[KDE]\n"
       "AnimationDurationFactor=0\n",
       0.0},
      {"another group's key", "[KWin]\nAnimationDurationFactor=0\n", std::nullopt},
      {"a group below KDE's", "[KDE][Sub]\nAnimationDurationFactor=0\n", std::nullopt},
      {"a locale's value", "[KDE]\nAnimationDurationFactor[de]=0\n", std::nullopt},
      {"no number", "[KDE]\nAnimationDurationFactor=none\n", std::nullopt},
      {"a number with more after it", "[KDE]\nAnimationDurationFactor=0x\n", std::nullopt},
      {"a key that only begins alike", "[KDE]\nAnimationDurationFactorX=0\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Exact comparison is fine here: 0, 0.5, 1 and 2 have exact binary forms.
    EXPECT_EQ(internal::kdeAnimationDurationFactor(c.text), c.factor);
  }
}

// The schema GNOME installs, as much of it as the read needs, or a
// damaged one.
enum class Schema { gnome, withoutTheKey, keyOfAnotherType, none };

// The three schemas share one id and path and differ only in their key, so each damaged case
// isolates one fault: the key is absent, or it is a string instead of a boolean. The empty string
// for `none` is not a valid schema, and expectAnswer() skips the compiler in that case.
std::string schemaXml(Schema schema) {
  std::string key;
  switch (schema) {
    case Schema::gnome:
      key = R"(<key name="enable-animations" type="b"><default>true</default></key>)";
      break;
    case Schema::withoutTheKey:
      key = R"(<key name="cursor-size" type="i"><default>24</default></key>)";
      break;
    case Schema::keyOfAnotherType:
      key = R"(<key name="enable-animations" type="s"><default>'true'</default></key>)";
      break;
    case Schema::none:
      return {};
  }
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<schemalist>
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    )" + key +
         R"(
  </schema>
</schemalist>
)";
}

// One desktop to simulate. The parts are independent: a keyfile line can be present with no schema
// to give it meaning, and a null pointer leaves that file out altogether, which differs from an
// empty one.
struct DesktopCase {
  const char* what;
  Schema schema;
  // The keyfile backend's line for the key, if any.
  const char* gnome;
  // kdeglobals, if any.
  const char* kde;
  // The word the child prints, "reduce" or "allow", without its line feed.
  const char* answer;
};

// Builds the case's desktop in a temporary directory, starts a child that sees only that desktop,
// and compares what it prints. A failed ASSERT leaves this helper alone, so the calling test goes
// on to its next case.
void expectAnswer(const DesktopCase& c) {
  SCOPED_TRACE(c.what);
  klovi::testing::TempDir dir;
  // GLib looks for glib-2.0/schemas below each entry of XDG_DATA_DIRS, so this path has to agree
  // with the "share" directory given to the child.
  const std::string schemas = dir / "share/glib-2.0/schemas";
  std::filesystem::create_directories(schemas);
  std::filesystem::create_directories(dir / "home");
  if (c.schema != Schema::none) {
    klovi::testing::writeFile(schemas + "/org.gnome.desktop.interface.gschema.xml",
                              schemaXml(c.schema));
    const char* path = std::getenv("PATH");
    // GLib loads the compiled gschemas.compiled, not the XML, so without this step the schema
    // would count as not installed.
    const auto compiled = klovi::testing::runProcess(
        {"glib-compile-schemas", schemas}, "", {std::string("PATH=") + (path ? path : "/usr/bin")});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
  }
  if (c.gnome != nullptr) {
    // The keyfile backend reads glib-2.0/settings/keyfile below XDG_CONFIG_HOME. Its group name is
    // the schema's path without the outer slashes: /org/gnome/desktop/interface/ becomes
    // [org/gnome/desktop/interface].
    std::filesystem::create_directories(dir / "config/glib-2.0/settings");
    klovi::testing::writeFile(dir / "config/glib-2.0/settings/keyfile",
                              std::string("[org/gnome/desktop/interface]\n") + c.gnome + "\n");
  }
  if (c.kde != nullptr) {
    // The directory exists already if the case has a keyfile; create_directories accepts that, and
    // a case with KDE alone needs it made here.
    std::filesystem::create_directories(dir / "config");
    klovi::testing::writeFile(dir / "config/kdeglobals", c.kde);
  }
  // The variables are spelled out so that the settings of the desktop running the tests cannot
  // reach the child; only PATH and the sanitizer options are passed on. stderr is a pipe because
  // its silence is checked below.
  klovi::testing::ChildProcess child = klovi::testing::ChildProcess::inRole(
      "motion-preference", {},
      {.env = std::vector<std::string>{"GSETTINGS_BACKEND=keyfile", "HOME=" + dir / "home",
                                       "XDG_CONFIG_HOME=" + dir / "config",
                                       "XDG_DATA_HOME=" + dir / "data",
                                       "XDG_DATA_DIRS=" + dir / "share"},
       .inherited = {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"},
       .err = klovi::testing::Stdio::pipe()});
  EXPECT_EQ(child.readLine(), std::string(c.answer) + "\n");
  // GLib says nothing either: a missing schema or key is no warning.
  EXPECT_EQ(child.readErrToEnd(), "");
  // Waiting comes after stderr is drained, since a child blocked on a full pipe would not exit.
  EXPECT_EQ(child.wait(), 0);
}

// GSettings aborts the process when asked for a missing schema or key, so the silent stderr and
// exit status 0 that expectAnswer() demands also show that the read checks for them first. In the
// cases without a usable key the keyfile says false, and the answer is still "allow".
TEST(DesktopMotionPreference, GnomesSwitchDecidesWhereItsSchemaHasTheKey) {
  const DesktopCase cases[] = {
      {"animations off", Schema::gnome, "enable-animations=false", nullptr, "reduce"},
      {"animations on", Schema::gnome, "enable-animations=true", nullptr, "allow"},
      {"never set: the schema's default", Schema::gnome, nullptr, nullptr, "allow"},
      {"no schema installed", Schema::none, "enable-animations=false", nullptr, "allow"},
      {"a schema without the key", Schema::withoutTheKey, "enable-animations=false", nullptr,
       "allow"},
      {"a key that is no switch", Schema::keyOfAnotherType, "enable-animations='false'", nullptr,
       "allow"},
  };
  for (const DesktopCase& c : cases) expectAnswer(c);
}

TEST(DesktopMotionPreference, KdesFactorOfNothingAsksForReducedMotionToo) {
  const DesktopCase cases[] = {
      {"KDE off, GNOME on", Schema::gnome, "enable-animations=true",
       "[KDE]\nAnimationDurationFactor=0\n", "reduce"},
      {"KDE off, no GSettings at all", Schema::none, nullptr, "[KDE]\nAnimationDurationFactor=0\n",
       "reduce"},
      {"KDE slower but on, GNOME off", Schema::gnome, "enable-animations=false",
       "[KDE]\nAnimationDurationFactor=0.5\n", "reduce"},
      {"KDE slower but on, GNOME on", Schema::gnome, "enable-animations=true",
       "[KDE]\nAnimationDurationFactor=0.5\n", "allow"},
      {"kdeglobals without the factor", Schema::none, nullptr, "[General]\nName=x\n", "allow"},
  };
  for (const DesktopCase& c : cases) expectAnswer(c);
}

TEST(DesktopMotionPreference, AFixedOneAnswersWhatItWasGiven) {
  FixedMotionPreference reduce(true);
  FixedMotionPreference allow(false);
  EXPECT_TRUE(reduce.reduceMotion());
  EXPECT_FALSE(allow.reduceMotion());
  EXPECT_EQ(reduce.known(), true);
  EXPECT_EQ(allow.known(), false);
}

// One made to wait reads nothing before it is begun (or asked), so what
// the desktop says by then is what it answers; KDE's answer needs no GIO.
TEST(DesktopMotionPreference, OneMadeToWaitReadsWhenBegunOrAsked) {
  MemFileSystem fs;
  ASSERT_TRUE(fs.createDirectories("/config", 0700));
  FixedEnvironment env({{"XDG_CONFIG_HOME", "/config"}}, "/home");
  const std::string off = "[KDE]\nAnimationDurationFactor=0\n";

  auto begun = makeDesktopMotionPreference(env, fs, MotionRead::whenBegun);
  // The config file does not exist yet. Had construction or known() read the desktop here, the
  // answer after begin() would miss the factor written next.
  EXPECT_EQ(begun->known(), std::nullopt);
  ASSERT_TRUE(writeFileAtomically(fs, "/config/kdeglobals", off));
  begun->begin();
  // A repeated begin() has to be harmless and leave the answer as it was.
  begun->begin();
  EXPECT_TRUE(begun->reduceMotion());
  EXPECT_EQ(begun->known(), true);

  // Asked without a begin: the question reads it.
  auto asked = makeDesktopMotionPreference(env, fs, MotionRead::whenBegun);
  // Asked before known() on purpose: known() would still give nullopt here, as reduceMotion() is
  // what triggers the read.
  EXPECT_TRUE(asked->reduceMotion());
  EXPECT_EQ(asked->known(), true);

  // Made to read at once, it needs no begin.
  auto now = makeDesktopMotionPreference(env, fs);
  // kdeglobals was written before this one was made, so the read at construction already finds the
  // factor of 0.
  EXPECT_TRUE(now->reduceMotion());
  EXPECT_EQ(now->known(), true);
}

}  // namespace
}  // namespace klovi::platform
