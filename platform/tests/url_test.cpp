#include "klovi/platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace klovi::platform {
namespace {

TEST(Url, HostOfParsableUrls) {
  struct Case {
    std::string text;
    std::optional<std::string> host;  // none: does not parse or has no host
  };
  for (const Case& c : std::vector<Case>{
           {"https://api.openai.com/v1/chat", "api.openai.com"},
           {"http://127.0.0.1:11434", "127.0.0.1"},
           {"HTTP://Example.COM/x", "Example.COM"},
           {"ftp://files.example/x", "files.example"},
           {"http://[::1]:8080/", "[::1]"},
           {"not a url", std::nullopt},
           {"", std::nullopt},
           {"/relative/path", std::nullopt},
           {std::string("http://a.example\0.evil/", 23), std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(urlHost(c.text), c.host);
    EXPECT_EQ(isParsableUrl(c.text), c.host.has_value());
  }
}

TEST(Url, PartsOfParsableUrls) {
  auto begin = urlParts("HTTPS://Relay.Example:8443/notion/begin?state=a-b_c");
  ASSERT_TRUE(begin.has_value());
  EXPECT_EQ(begin->scheme, "https");
  EXPECT_EQ(begin->host, "Relay.Example");
  EXPECT_EQ(begin->port, 8443);
  EXPECT_EQ(begin->path, "/notion/begin");
  EXPECT_EQ(begin->query, "state=a-b_c");
  EXPECT_EQ(begin->user, std::nullopt);
  EXPECT_EQ(begin->fragment, std::nullopt);

  auto plain = urlParts("https://relay.example");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->port, std::nullopt);  // the scheme's default is not reported
  EXPECT_EQ(plain->query, std::nullopt);

  auto full = urlParts("https://me:secret@relay.example/x?y#z");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->user, "me");
  EXPECT_EQ(full->password, "secret");
  EXPECT_EQ(full->fragment, "z");

  EXPECT_EQ(urlParts("not a url"), std::nullopt);
  EXPECT_EQ(urlParts("/relative/path"), std::nullopt);
}

TEST(Url, PercentEncodeLeavesOnlyUnreservedBytes) {
  struct Case {
    std::string component;
    std::string encoded;
  };
  for (const Case& c : std::vector<Case>{{"model-Q4_0.gguf", "model-Q4_0.gguf"},
                                         {"a b", "a%20b"},
                                         {"a/b", "a%2Fb"},
                                         {"~x.y", "~x.y"},
                                         {"100%", "100%25"},
                                         {"é", "%C3%A9"},
                                         {"", ""}}) {
    EXPECT_EQ(percentEncode(c.component), c.encoded) << c.component;
  }
}

TEST(Url, FileUrlEncodesEachSegmentAndKeepsTheSlashes) {
  struct Case {
    std::string path;
    std::string url;
  };
  for (const Case& c :
       std::vector<Case>{{"/a b/c.md", "file:///a%20b/c.md"},
                         {"/Notes/Été #1.md", "file:///Notes/%C3%89t%C3%A9%20%231.md"},
                         {"/a//b/", "file:///a//b/"},
                         {"/", "file:///"}}) {
    EXPECT_EQ(fileURL(c.path), c.url) << c.path;
  }
}

}  // namespace
}  // namespace klovi::platform
