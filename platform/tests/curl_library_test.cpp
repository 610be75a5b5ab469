/*
 * Runs a GET in a child process under three states of the HTTP library: installed, replaced by an
 * empty file, and replaced by a library without the needed functions. The parent serves the page
 * on loopback, prepares a folder that the child's loader searches first, and compares the child's
 * output line by line. The child keeps one client for all its fetches, so a success after a
 * failure shows that the failed load was not remembered. A child is needed because the loader
 * takes its search path from the environment a process starts with.
 */
#include "curl_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/url.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

namespace fs = std::filesystem;

// What one GET of `url` came to: "status <code> <body>" or "error <error>".
std::string fetchLine(HttpClient& client, const std::string& url) {
  // Success and failure both become one line ending in a newline, which the parent can take with a
  // single readLine.
  HttpRequest request;
  request.url = url;
  auto response = client.fetch(request, HttpLimits{10, 30, 60}, 1024);
  if (!response) return "error " + response.error().toString() + "\n";
  return "status " + std::to_string(response->head.status) + " " + response->body + "\n";
}

// Fetches the URL of the first argument and says whether it parses; with a
// second argument (a file), removes that file and fetches again with the
// same client. One line each.
[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"fetch-and-parse",
     [](const std::vector<std::string>& args) {
       auto client = makeHttpClient(Clock::real());
       std::fputs(fetchLine(*client, args.at(0)).c_str(), stdout);
       std::printf("parses %s\n", isParsableUrl(args.at(0)) ? "yes" : "no");
       if (args.size() > 1) {
         // With the empty file gone, the loader's search passes the prepared folder and goes on to
         // the installed library, so the second fetch can succeed.
         fs::remove(args[1]);
         std::fputs(fetchLine(*client, args.at(0)).c_str(), stdout);
       }
       return 0;
     }},
});

TEST(CurlLibrary, AMissingOrBrokenLibcurlFailsEachSendNamingTheLibraryAndIsTriedAgain) {
  klovi::testing::LoopbackServer server;
  server.server().Get("/hello", klovi::testing::LoopbackServer::reply(200, "hello", "text/plain"));
  server.start();
  const std::string url = server.url("/hello");
  const std::string name = internal::curlLibraryName();
  ASSERT_EQ(name, "libcurl.so.4");

  struct Case {
    const char* what;
    // What the child finds under the library's name: the installed one, an empty file, or a
    // loadable library that lacks the functions.
    enum { asInstalled, emptyFile, standIn } library;
    std::vector<std::string> lines;  // each line the child writes, up to its end
  };
  // URL parsing needs the library as well, so it answers "no" for a good URL while the load fails.
  // An expected line ending in "(" is only a beginning: the loader's own words follow it and are
  // not compared.
  const std::vector<Case> cases = {
      {"as installed", Case::asInstalled, {"status 200 hello\n", "parses yes\n"}},
      {"a library that is no shared library, then removed",
       Case::emptyFile,
       {"error other: the HTTP library " + name + " could not be loaded (", "parses no\n",
        "status 200 hello\n"}},
      {"a library without libcurl's functions",
       Case::standIn,
       {"error other: the HTTP library " + name + " lacks the function curl_easy_cleanup\n",
        "parses no\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    klovi::testing::TempDir folder;
    std::vector<std::string> env;
    std::vector<std::string> args = {url};
    if (c.library == Case::emptyFile) {
      // Opening the stream for writing is what creates the empty file. Its path also goes to the
      // child as second argument, which makes the child remove it and fetch again.
      std::ofstream(folder / name).flush();
      args.push_back(folder / name);
    } else if (c.library == Case::standIn) {
      fs::copy_file(KLOVI_STAND_IN_LIBRARY, folder / name);
    }
    // The installed case gets no search path, so the child looks where any program would.
    if (c.library != Case::asInstalled) env.push_back("LD_LIBRARY_PATH=" + folder.path());
    auto child = klovi::testing::ChildProcess::inRole(
        "fetch-and-parse", args,
        {.env = env, .inherited = {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}});
    for (const std::string& expected : c.lines) {
      const std::string line = child.readLine();
      // Only the beginning is compared, as the loader's text varies; the whole line is shown on a
      // mismatch.
      EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
      if (expected.ends_with("(")) {
        EXPECT_TRUE(line.ends_with("); is libcurl installed?\n")) << line;
      }
    }
    // Nothing may follow the expected lines, so an extra fetch or message fails the test too.
    EXPECT_EQ(child.readToEnd(), "");
    EXPECT_EQ(child.wait(), 0);
  }
}

}  // namespace
}  // namespace klovi::platform
