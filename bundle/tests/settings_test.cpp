// What every script does first, run in bash as the scripts run it: the
// settings file read by its line grammar and refusals (never evaluated),
// the state folder resolved, the caller's environment ranked above the
// file, and the state-file helpers the scripts share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "bundle_fixture.h"
#include "klovi/testing/file_contents.h"

namespace klovi::bundle::testing {
namespace {

namespace fs = std::filesystem;
using klovi::testing::ProcessResult;

// Runs short bash snippets against the bundle's shell library and checks what they print, how they
// exit and what they leave on disk. A test writes a settings file or a state file, then calls
// probe(), which sources the libraries, runs klovi_env_init and then the snippet in one bash
// process. parsed() is built on probe() and turns the shell's table of file settings into a C++
// map that can be compared whole. Because klovi_env_init reads the settings file and settles the
// state folder, files and extra environment entries have to be in place before the probe starts.
class SettingsTest : public BundleTest {
 protected:
  // Runs bash `commands` after the two library files are sourced and the
  // environment is set up, as every script begins.
  ProcessResult probe(const std::string& commands,
                      const std::vector<std::string>& extraEnv = {}) const {
    // With bash -c, the argument after the command string becomes $0, so root() is what
    // "$0/lib/..." resolves against. The && chain keeps a snippet from starting after a failed
    // source or init. It binds just the first command of the snippet, though: in "a; b", b runs
    // even when the chain before it failed.
    return run({"bash", "-c",
                "source \"$0/lib/klovi-env.sh\" && source \"$0/lib/klovi-files.sh\" && "
                "klovi_env_init && " +
                    commands,
                root()},
               extraEnv);
  }

  // The settings the file gives, as "KEY=value" lines in key order.
  std::map<std::string, std::string> parsed(const std::vector<std::string>& extraEnv = {}) const {
    // Entries are ended by a NUL byte, which a bash variable cannot hold, so no value can be
    // mistaken for the end of its entry. The shell lists associative array keys in no fixed order;
    // the std::map sorts them.
    ProcessResult result = probe(
        R"(for k in "${!KLOVI_FILE_SETTINGS[@]}"; do printf '%s=%s\0' "$k" "${KLOVI_FILE_SETTINGS[$k]}"; done)",
        extraEnv);
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::string> settings;
    std::string::size_type start = 0;
    // The step must move start past the NUL before it searches again. For "A=1\0B=2\0", end is 3,
    // then start becomes 4 and end 7, and the next search finds nothing and ends the loop.
    for (auto end = result.out.find('\0'); end != std::string::npos;
         start = end + 1, end = result.out.find('\0', start)) {
      std::string entry = result.out.substr(start, end - start);
      // Splits at the first equals sign, so "EQUALS=a=b" gives the key EQUALS and the value "a=b".
      auto equals = entry.find('=');
      settings[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return settings;
  }

  std::string settingsPath() const { return home() + "/.config/klovi/env"; }
};

TEST_F(SettingsTest, LinesAreReadByTheGrammarAndNeverEvaluated) {
  // The lines that must vanish (LONE, SPACED, COMMENT, lower, 9LEADING, DOT.TED, the non-ASCII
  // name, exportFOO) sit among good ones, which shows that a bad line does not stop the reading.
  // The non-ASCII name is split into two literals because C++ would otherwise read the A of ASCII
  // as another hex digit of \x89. The last line has no newline and must still be read.
  writeSettings(
      "export FOO=bar\n"
      "export\tTABBED=yes\n"
      "export LONE\n"
      "   \t LEADING=1\n"
      "SPACED =no\n"
      "# COMMENT=no\n"
      "EQUALS=a=b # not a comment\n"
      "QUOTED=\"a\\\"b\\\\\\\\c\" # trailing\n"
      "DOUBLE=\"a\\\"b\\\\\\\\c\"\n"
      "SINGLE='a\\\"b'\n"
      "OPEN=\"unterminated\n"
      "LONEQUOTE=\"\n"
      "EMPTYQUOTES=\"\"\n"
      "CRLF=kept\r\n"
      "TWOCR=one\r\r\n"
      "lower=no\n"
      "9LEADING=no\n"
      "DOT.TED=no\n"
      "NON\xC3\x89"
      "ASCII=no\n"
      "exportFOO=no\n"
      "LATER=\n"
      "LATER=second\n"
      "FIRST=one\n"
      "FIRST=two\n"
      "KEEP=x\n"
      "KEEP=\n"
      "CMD=$(touch " +
      path("pwned") +
      ")\n"
      "TICKS=`touch " +
      path("pwned") +
      "`\n"
      "TILDE=~/notes\n"
      "DOLLARHOME=$HOME/notes\n"
      "QUOTEDTILDE=\"~/Vault\"\n"
      "LONETILDE=~\n"
      "USERTILDE=~root/x\n"
      "NOEOL=last");
  // Quotes are stripped when they enclose the whole value: DOUBLE loses them and its escapes, so
  // four backslashes become two, while QUOTED has text after the closing quote and stays raw.
  // Single quotes leave backslashes alone. One carriage return is dropped, not two. For repeated
  // keys the first non-empty value wins: FIRST stays "one", LATER skips its empty line and takes
  // "second". A leading ~/ or $HOME/ becomes the home folder, also inside double quotes, but a
  // bare ~ and ~root do not.
  const std::map<std::string, std::string> expected = {
      {"FOO", "bar"},
      {"TABBED", "yes"},
      {"LEADING", "1"},
      {"EQUALS", "a=b # not a comment"},
      {"QUOTED", "\"a\\\"b\\\\\\\\c\" # trailing"},
      {"DOUBLE", "a\"b\\\\c"},
      {"SINGLE", "a\\\"b"},
      {"OPEN", "\"unterminated"},
      {"LONEQUOTE", "\""},
      {"EMPTYQUOTES", ""},
      {"CRLF", "kept"},
      {"TWOCR", "one\r"},
      {"LATER", "second"},
      {"FIRST", "one"},
      {"KEEP", "x"},
      {"CMD", "$(touch " + path("pwned") + ")"},
      {"TICKS", "`touch " + path("pwned") + "`"},
      {"TILDE", home() + "/notes"},
      {"DOLLARHOME", home() + "/notes"},
      {"QUOTEDTILDE", home() + "/Vault"},
      {"LONETILDE", "~"},
      {"USERTILDE", "~root/x"},
      {"NOEOL", "last"},
  };
  EXPECT_EQ(parsed(), expected);
  // A file made by touch would show that a command substitution ran, even if the stored text still
  // looked right.
  EXPECT_FALSE(exists(path("pwned")));
}

TEST_F(SettingsTest, ShellSensitiveKeysAreRefusedOncePerFileAndKey) {
  std::string text = "A=1\nB=2\nPATH=/x\n";
  for (int i = 0; i < 9; ++i) text += "PATH=/y\n";
  text += "PATHX=ok\nLD=ok\nLD_PRELOAD=/evil.so\nDYLD_=x\nIFS=x\nBASH_ENV=/evil\npath=quiet\n";
  writeSettings(text);
  ProcessResult result = probe("true");
  // The whole of standard error is compared, so the nine further PATH lines must stay silent, and
  // so must the lowercase path, which is dropped as a bad name and not as a sensitive one.
  EXPECT_EQ(result.err, "klovi: " + settingsPath() +
                            ":3: refused shell-sensitive variable 'PATH'\n"
                            "klovi: " +
                            settingsPath() +
                            ":15: refused shell-sensitive variable 'LD_PRELOAD'\n"
                            "klovi: " +
                            settingsPath() +
                            ":16: refused shell-sensitive variable 'DYLD_'\n"
                            "klovi: " +
                            settingsPath() +
                            ":17: refused shell-sensitive variable 'IFS'\n"
                            "klovi: " +
                            settingsPath() + ":18: refused shell-sensitive variable 'BASH_ENV'\n");
  // PATHX and LD are near misses that must pass: PATH is matched as a whole name, and LD lacks the
  // underscore that LD_PRELOAD has.
  const std::map<std::string, std::string> expected = {
      {"A", "1"}, {"B", "2"}, {"PATHX", "ok"}, {"LD", "ok"}};
  EXPECT_EQ(parsed(), expected);
}

TEST_F(SettingsTest, AFileThatCannotBeReadWholeReadsAsEmpty) {
  const std::string line = "KEY=value\n";
  // The 3 stands for "# " and the final newline. For 1 MiB that is 1048576 - 10 - 3 = 1048563 x
  // characters, and the file comes to exactly 1048576 bytes. The subtraction is unsigned, so size
  // must be at least 13.
  auto padded = [&](std::size_t size) {
    return line + "# " + std::string(size - line.size() - 3, 'x') + "\n";
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool read;
  };
  // The makers are stored as functions and run one at a time in the loop, since they all create
  // something at the same settings path. The limit is inclusive: 1 MiB is read, one byte more is
  // not. A single line of invalid UTF-8 also costs the good KEY line before it.
  const Case cases[] = {
      {"exactly 1 MiB", [&] { writeSettings(padded(1 << 20)); }, true},
      {"one byte more", [&] { writeSettings(padded((1 << 20) + 1)); }, false},
      {"not UTF-8", [&] { writeSettings(line + "X=\xff\xfe\n"); }, false},
      {"a folder", [&] { fs::create_directory(settingsPath()); }, false},
      {"a link to a file",
       [&] {
         klovi::testing::writeFile(path("real-env"), line);
         fs::create_symlink(path("real-env"), settingsPath());
       },
       true},
      {"a byte-order mark", [&] { writeSettings("\xEF\xBB\xBF" + line + "NEXT=1\n"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case left, be it a file, a folder or a link. A link is removed
    // itself, not its target; if it stayed, the next case would write through it into real-env.
    fs::remove_all(settingsPath());
    c.make();
    // parsed() also expects exit status 0, so a settings file that is refused must not make the
    // start-up fail.
    std::map<std::string, std::string> settings = parsed();
    EXPECT_EQ(settings.contains("KEY"), c.read);
  }
}

TEST_F(SettingsTest, TheStateFolderIsResolvedFromEnvironmentSettingsAndHome) {
  struct Case {
    const char* name;
    std::string settings;
    std::vector<std::string> env;
    std::string expected;
  };
  // The order is environment, settings file, XDG_STATE_HOME, then the home default, and an empty
  // value counts as unset at each step tried here. A tilde is expanded when it comes from the file
  // (~/st) but kept as typed when it comes from the environment (~/x). The XDG value is joined as
  // plain text, so "/xdg/" gives "/xdg//klovi".
  const Case cases[] = {
      {"default", "", {}, home() + "/.local/state/klovi"},
      {"environment, as written", "KLOVI_STATE_DIR=/from/file\n", {"KLOVI_STATE_DIR=~/x"}, "~/x"},
      {"empty environment falls through",
       "KLOVI_STATE_DIR=~/st\n",
       {"KLOVI_STATE_DIR="},
       home() + "/st"},
      {"settings over XDG", "KLOVI_STATE_DIR=/from/file\n", {"XDG_STATE_HOME=/xdg"}, "/from/file"},
      {"XDG", "", {"XDG_STATE_HOME=/xdg/"}, "/xdg//klovi"},
      {"empty XDG", "", {"XDG_STATE_HOME="}, home() + "/.local/state/klovi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSettings(c.settings);
    ProcessResult result = probe("printf %s \"$KLOVI_STATE_DIR\"", c.env);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
  }
  // A home folder that is set but empty reads no settings file of ours.
  ProcessResult empty = run({"bash", "-c",
                             "source \"$0/lib/klovi-env.sh\" && klovi_env_init && "
                             "printf %s \"$KLOVI_STATE_DIR\"",
                             root()},
                            {"HOME="});
  EXPECT_EQ(empty.out, "/.local/state/klovi");
}

TEST_F(SettingsTest, ChildrenGetTheFileUnderTheCallersOwnVariables) {
  writeSettings(
      "KLOVI_TEMPLATE_ID=from-file\n"
      "LLM_PROVIDER=ollama\n"
      "HOME=/elsewhere\n"
      "TMPDIR=/elsewhere\n"
      "TMOUT=1\n"
      "LC_ALL=C\n"
      "CMD=$(touch " +
      path("pwned") + ")\n");
  // The menu bar's plain start passes an empty template id: it wins.
  ProcessResult result = probe(
      "klovi_exec -- env; for v in TMOUT LC_ALL CMD; do [[ -v $v ]] || echo \"unset:$v\"; done",
      {"KLOVI_TEMPLATE_ID="});
  EXPECT_EQ(result.status, 0) << result.err;
  // Matches a whole line of the output. Without the newline after the entry, "KLOVI_TEMPLATE_ID="
  // would also be found in "KLOVI_TEMPLATE_ID=from-file", and the check for the empty value would
  // prove nothing.
  auto has = [&](const std::string& entry) {
    return result.out.find("\n" + entry + "\n") != std::string::npos ||
           result.out.starts_with(entry + "\n");
  };
  EXPECT_TRUE(has("KLOVI_TEMPLATE_ID=")) << result.out;
  EXPECT_TRUE(has("LLM_PROVIDER=ollama")) << result.out;
  // HOME and TMPDIR are already in the caller's environment, so the file's /elsewhere must lose
  // for both.
  EXPECT_TRUE(has("HOME=" + home())) << result.out;
  EXPECT_TRUE(has("TMPDIR=" + path(""))) << result.out;
  EXPECT_TRUE(has("CMD=$(touch " + path("pwned") + ")")) << result.out;
  EXPECT_TRUE(has("KLOVI_STATE_DIR=" + state())) << result.out;
  EXPECT_TRUE(has("TMOUT=1")) << result.out;
  // The script's own shell has none of them as variables.
  for (const char* name : {"TMOUT", "LC_ALL", "CMD"}) {
    // As shell variables these would change the script itself: bash takes TMOUT as a time limit
    // for its read builtin and LC_ALL as its locale. They go to the child's environment alone.
    EXPECT_TRUE(has(std::string("unset:") + name)) << result.out;
  }
  EXPECT_FALSE(exists(path("pwned")));
}

TEST_F(SettingsTest, AStatusFileIsRemovedOnlyWhileItNamesItsWriter) {
  fs::create_directories(state());
  const std::string file = statePath("pipeline-status");
  const std::string mine = "pid=4242\nphase=summarizing\n";
  const std::string theirs = "pid=4343\nphase=transcribing\n";
  klovi::testing::writeFile(file, theirs);
  ProcessResult kept = probe("klovi_remove_if_ours \"$KLOVI_STATE_DIR/pipeline-status\" 4242");
  // Finding another writer's pid is not an error: the helper leaves the file and still returns 0.
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(read(file), theirs);
  klovi::testing::writeFile(file, mine);
  ProcessResult removed = probe("klovi_remove_if_ours \"$KLOVI_STATE_DIR/pipeline-status\" 4242");
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(exists(file));
  // Also shows that the removal leaves no temporary or renamed file behind in the state folder.
  EXPECT_TRUE(fs::is_empty(state()));
}

TEST_F(SettingsTest, ALedgerAppendCutsATornLastLineFirst) {
  fs::create_directories(state());
  const std::string ledger = statePath("usage.jsonl");
  struct Case {
    const char* before;  // nullptr: no ledger yet
    const char* after;
  };
  // A last line without a newline counts as torn and is cut back to the previous newline, or to
  // the start of the file when there is none, as in the last case. Appending straight after it
  // would glue two records into one unreadable line.
  const Case cases[] = {
      {nullptr, "{\"n\":2}\n"},
      {"{\"n\":1}\n", "{\"n\":1}\n{\"n\":2}\n"},
      {"{\"n\":1}\n{\"torn", "{\"n\":1}\n{\"n\":2}\n"},
      {"{\"torn", "{\"n\":2}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "none");
    fs::remove(ledger);
    if (c.before) klovi::testing::writeFile(ledger, c.before);
    ProcessResult result =
        probe("klovi_append_ledger \"$KLOVI_STATE_DIR/usage.jsonl\" '{\"n\":2}'");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read(ledger), c.after);
    // A ledger the append creates is the owner's alone.
    if (!c.before) {
      // The mask drops the set-id and sticky bits, leaving the permission bits to compare with
      // 0600.
      EXPECT_EQ(fs::status(ledger).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  // A link in the ledger's place is never written through.
  fs::remove(ledger);
  // The link points at a file that does not exist, so an append that followed it would create that
  // file; its absence is checked below.
  fs::create_symlink(path("elsewhere"), ledger);
  EXPECT_NE(probe("klovi_append_ledger \"$KLOVI_STATE_DIR/usage.jsonl\" x").status, 0);
  EXPECT_FALSE(exists(path("elsewhere")));
}

// A run line is appended once for its marker; the marker's events (a
// summary written again, a delivery finished later) and other markers'
// lines do not count, nor does a torn last line, which is cut off.
TEST_F(SettingsTest, ARunLineIsAppendedOnceForItsMarker) {
  fs::create_directories(state());
  const std::string ledger = statePath("usage.jsonl");
  // This local string hides the fixture's run() for the rest of the test, so processes are started
  // through probe() here. It goes into the shell between single quotes and so must not contain
  // one.
  const std::string run = R"({"ts":1,"status":"ok","marker":"TRANSCRIPT_PENDING_1_2"})";
  struct Case {
    std::string before;
    int status;
  };
  // Status 0 means appended, 3 means the marker already has its run line. The near misses are a
  // marker that merely begins with ours (_1_23) and one quoted inside another field's text, which
  // a plain text search would take for a match. A run line counts whatever its outcome, so the
  // failed one also gives 3.
  const Case cases[] = {
      {"", 0},
      {R"({"ts":1,"status":"ok","marker":"TRANSCRIPT_PENDING_1_2","event":"retry"})"
       "\n",
       0},
      {R"({"ts":1,"event":"delivery","status":"ok","marker":"TRANSCRIPT_PENDING_1_2"})"
       "\n",
       0},
      {R"({"ts":1,"status":"ok","marker":"TRANSCRIPT_PENDING_1_23"})"
       "\n",
       0},
      {R"({"ts":1,"status":"ok","target":"\"marker\":\"TRANSCRIPT_PENDING_1_2\""})"
       "\n",
       0},
      {R"({"ts":1,"status":"ok","marker":"TRANSCRIPT_PENDING_1_2")", 0},
      {run + "\n", 3},
      {R"({"ts":1,"status":"failed","summary":"skipped","marker":"TRANSCRIPT_PENDING_1_2"})"
       "\n",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    fs::remove(ledger);
    if (!c.before.empty()) klovi::testing::writeFile(ledger, c.before);
    // The third argument, the marker, is what asks for the once-only check; the plain appends in
    // the test above leave it out.
    ProcessResult result = probe("klovi_append_ledger \"$KLOVI_STATE_DIR/usage.jsonl\" '" + run +
                                 "' TRANSCRIPT_PENDING_1_2");
    EXPECT_EQ(result.status, c.status) << result.err;
    const bool torn = !c.before.empty() && !c.before.ends_with("\n");
    // Each torn case here is a single line, so nothing of it is kept. With status 3 the ledger
    // must be byte for byte what it was.
    const std::string kept = torn ? std::string() : c.before;
    EXPECT_EQ(read(ledger), c.status == 0 ? kept + run + "\n" : c.before);
  }
}

}  // namespace
}  // namespace klovi::bundle::testing
