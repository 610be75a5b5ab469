/*
 * Checks how a link handed to the app is sorted: into a Notion sign-in, a note to open, a campaign
 * handoff, a link for Apple Notes, or a drop with its reason. The scheme decides first, because
 * anything that is not a klovi link goes to Apple Notes, while a klovi link that is broken or
 * unknown is dropped. Further tests pin what a route prints and the message a dropped link gives.
 */
#include "klovi/app/routes/incoming_url_route.h"

#include <gtest/gtest.h>

#include <string>

namespace klovi::app {
namespace {

using Route = IncomingURLRoute;
using Refusal = IncomingURLRoute::Refusal;

// 96 zero bytes, canonical base64url: a sealed result's size, whatever it
// holds (opening it is the sign-in session's business).
const std::string kSealed = "klovi://notion?s=" + std::string(128, 'A');
// The marker has its fixed words followed by two numbers. The same words followed by an x are
// refused in the table below.
const std::string kMarker = "TRANSCRIPT_PENDING_1736935200_4242";

// Scheme and host match in either case and a lone slash after the host is accepted, but the query
// name is exact: Campaign with a capital is refused. The value is percent-decoded before it is
// checked, so spring%2Dlaunch passes as spring-launch.
TEST(IncomingURLRouteTest, LinksRouteAsTheirKind) {
  struct Case {
    std::string url;
    bool notionEnabled;
    Route expected;
  };
  // A sealed value of 128 characters at six bits each gives the 96 bytes expected here. A campaign
  // name may have 64 characters but not 65, and an empty name, a capital letter, a space or digits
  // alone are refused. So are a second campaign item, a fragment, a longer path, a user name or a
  // port. With the klovi scheme and no host the link is still ours and is dropped as unknown,
  // while an empty string goes to Apple Notes.
  const Case cases[] = {
      {kSealed, true, Route::notionSignIn(std::string(96, '\0'))},
      {"KLOVI://Notion/?s=" + std::string(128, 'A'), true,
       Route::notionSignIn(std::string(96, '\0'))},
      // A sign-in result while Notion is off, or a broken one, is ours to
      // drop: never a Notes link.
      {kSealed, false, Route::drop(Refusal::notionOff)},
      {"klovi://notion?s=short", true, Route::drop(Refusal::brokenSignIn)},
      {"klovi://notion", true, Route::drop(Refusal::brokenSignIn)},
      {"klovi://open-note?marker=" + kMarker, false, Route::openNote(kMarker)},
      {"KLOVI://OPEN-NOTE/?marker=" + kMarker, true, Route::openNote(kMarker)},
      {"klovi://open-note?marker=TRANSCRIPT_PENDING_x", true, Route::drop(Refusal::brokenOpenNote)},
      {"klovi://open-note", true, Route::drop(Refusal::brokenOpenNote)},
      {"klovi://hello?campaign=spring-launch", false, Route::campaignHandoff("spring-launch")},
      {"KLOVI://HELLO?campaign=spring-launch", false, Route::campaignHandoff("spring-launch")},
      {"klovi://hello/?campaign=spring-launch", false, Route::campaignHandoff("spring-launch")},
      {"klovi://hello?campaign=spring%2Dlaunch", false, Route::campaignHandoff("spring-launch")},
      {"klovi://hello?Campaign=spring-launch", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello/x?campaign=spring-launch", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello?campaign=a&campaign=b", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello?campaign=spring-launch#top", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello?campaign", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello?campaign=", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello?campaign=Spring", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello?campaign=" + std::string(65, 'a'), false,
       Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello?campaign=" + std::string(64, 'a'), false,
       Route::campaignHandoff(std::string(64, 'a'))},
      {"klovi://hello?campaign=12345", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://user@hello?campaign=spring", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello:8080?campaign=spring", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://hello?campaign=a b", false, Route::drop(Refusal::brokenHandoff)},
      {"klovi://settings", true, Route::drop(Refusal::unknownLink)},
      {"klovi:", true, Route::drop(Refusal::unknownLink)},
      {"Klovi://", true, Route::drop(Refusal::unknownLink)},
      {"applenotes://showNote?identifier=x", true, Route::appleNotes()},
      {"https://example.com/hello?campaign=spring", true, Route::appleNotes()},
      {"not a url at all", true, Route::appleNotes()},
      {"", true, Route::appleNotes()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Route::classify(c.url, c.notionEnabled), c.expected)
        << c.url << " notion=" << c.notionEnabled;
  }
}

TEST(IncomingURLRouteTest, ARouteNeverPrintsTheSealedBytes) {
  std::ostringstream out;
  out << Route::notionSignIn("secret-bytes");
  // Just the size is printed, 12 for this text. GoogleTest prints both values when a comparison
  // fails, so the bytes would otherwise end up in test logs.
  EXPECT_EQ(out.str(), "notionSignIn(12 bytes)");
}

TEST(IncomingURLRouteTest, ADroppedLinkSaysInOneLineWhyItCouldNotBeOpened) {
  // One link for each of the five reasons the table above uses. The marker ..%2F decodes to a path
  // piece and must be refused as a name to look up.
  const struct {
    std::string url;
    bool notionEnabled;
    std::string message;
  } cases[] = {
      {kSealed, false,
       "Klovi couldn't open that link: Notion isn't available as a destination in this Klovi."},
      {"klovi://notion?s=short", true,
       "Klovi couldn't open that link: the Notion sign-in result in it is incomplete or "
       "damaged."},
      {"klovi://open-note?marker=..%2F", true,
       "Klovi couldn't open that link: it doesn't name a recording Klovi can look up."},
      {"klovi://hello?campaign=Spring", false,
       "Klovi couldn't open that link: it isn't a well-formed campaign link."},
      {"klovi://settings", true, "Klovi couldn't open that link: it isn't a link Klovi knows."},
  };
  for (const auto& c : cases) {
    const Route route = Route::classify(c.url, c.notionEnabled);
    EXPECT_EQ(route.refusalMessage(), c.message) << c.url;
    // The message is meant for a single line of text, so a line break inside it would be a failure
    // even if the words matched.
    EXPECT_EQ(route.refusalMessage().find('\n'), std::string::npos) << c.url;
  }
  // Only a dropped link has anything to say.
  EXPECT_EQ(Route::classify(kSealed, true).refusalMessage(), "");
  // A link for Apple Notes is passed on and not dropped, so its message is empty as well.
  EXPECT_EQ(Route::classify("https://example.com/", true).refusalMessage(), "");
  EXPECT_EQ(Route::openNote(kMarker).refusalMessage(), "");
  std::ostringstream out;
  out << Route::classify(kSealed, false);
  // A dropped route prints its reason and leaves out the link.
  EXPECT_EQ(out.str(), "drop(notionOff)");
}

}  // namespace
}  // namespace klovi::app
