// app::IncomingURLRoute: what an opened URL asks of the application, decided
// without side effects: the Notion sign-in result, a recording's note to
// open, a campaign hand-off, a link of ours to drop (with why, for the line
// the user is told), or a URL of another scheme to open as a Notes link. Every URL the desktop
// hands the application goes through classify(); the application shell acts on the route.
//
// Threading: a plain value and a pure function; any thread.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace klovi::app {

struct IncomingURLRoute {
  enum class Kind { campaignHandoff, notionSignIn, openNote, drop, appleNotes };
  // Why a link of ours is dropped; none for every other route.
  enum class Refusal {
    none,
    notionOff,       // a Notion sign-in result while the Notion destination is off
    brokenSignIn,    // a klovi://notion link that holds no whole sign-in result
    brokenOpenNote,  // an open-note request without a valid run marker
    brokenHandoff,   // a campaign hand-off link that breaks its form
    unknownLink,     // any other klovi link
  };

  Kind kind = Kind::drop;
  std::string label;                       // campaignHandoff only
  std::string sealed;                      // notionSignIn only: the sealed result's bytes
  std::string marker;                      // openNote only
  Refusal refusal = Refusal::unknownLink;  // drop only

  static IncomingURLRoute campaignHandoff(std::string label) {
    return {Kind::campaignHandoff, std::move(label), {}, {}, Refusal::none};
  }
  static IncomingURLRoute notionSignIn(std::string sealed) {
    return {Kind::notionSignIn, {}, std::move(sealed), {}, Refusal::none};
  }
  static IncomingURLRoute openNote(std::string marker) {
    return {Kind::openNote, {}, {}, std::move(marker), Refusal::none};
  }
  static IncomingURLRoute drop(Refusal why) { return {Kind::drop, {}, {}, {}, why}; }
  static IncomingURLRoute appleNotes() { return {Kind::appleNotes, {}, {}, {}, Refusal::none}; }

  // First match wins: klovi://notion is the sign-in result when
  // `notionEnabled` and the link holds a sealed result, else drop (never
  // anything later); an open-note request opens its note (drop when
  // malformed); a campaign hand-off hands off its label (drop when
  // malformed); any other klovi link is drop; everything else, a URL
  // without a scheme included, is appleNotes.
  static IncomingURLRoute classify(std::string_view url, bool notionEnabled);

  // The one line a dropped link tells the user: "Klovi couldn't open that
  // link: " and why, ending in a full stop; empty for every other route.
  std::string refusalMessage() const;
  // The refusal's name for logs ("notionOff", ...; "none").
  static std::string_view refusalName(Refusal refusal);

  friend bool operator==(const IncomingURLRoute&, const IncomingURLRoute&) = default;
  // "campaignHandoff(<label>)", "notionSignIn(<n> bytes)", "openNote(<marker>)",
  // "drop(<refusal name>)", "appleNotes"; never the sealed bytes.
  friend std::ostream& operator<<(std::ostream& out, const IncomingURLRoute& route);
};

}  // namespace klovi::app
