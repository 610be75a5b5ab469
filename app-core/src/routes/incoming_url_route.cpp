/*
 * Sorts an incoming link into one route: a Notion sign-in, a note to open, a campaign handoff, a
 * refusal, or the Apple Notes route for the rest. The specific readers run in a fixed order, and
 * the first that recognises the link settles it, even if only to refuse it as malformed. A refusal
 * keeps its reason, which can be turned into a sentence for the user or a short name for
 * diagnostics.
 */
#include "klovi/app/routes/incoming_url_route.h"

#include <cctype>

#include "klovi/app/notion/notion_sealed_result.h"
#include "klovi/app/routes/campaign_handoff.h"
#include "klovi/app/routes/open_note_request.h"

namespace klovi::app {
namespace {

// The scheme as written before the first ":", when it has a scheme's form
// (a letter, then letters, digits, "+", "-" or "."). Read from the text, not
// the parser, so a klovi link the parser refuses is still known as ours.
std::string_view schemeOf(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text[0])) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return text.substr(0, colon);
}

bool isOurs(std::string_view text) {
  const std::string_view scheme = schemeOf(text);
  if (scheme.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(scheme[i]))) != "klovi"[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

IncomingURLRoute IncomingURLRoute::classify(std::string_view text, bool notionEnabled) {
  const bool ours = isOurs(text);
  // The sign-in result's own reading decides what is a klovi://notion link;
  // one that arrives while Notion is off, or that does not hold, is dropped
  // here: it must never reach the later routes or the Notes link.
  if (auto verdict = NotionSealedResult::classify(text);
      verdict.kind != NotionSealedResult::LinkVerdict::Kind::notThisVerb) {
    // Checked before the verdict's kind, so with Notion off even a damaged sign-in link is refused
    // as notionOff and not as brokenSignIn.
    if (!notionEnabled) return drop(Refusal::notionOff);
    if (verdict.kind != NotionSealedResult::LinkVerdict::Kind::sealed) {
      return drop(Refusal::brokenSignIn);
    }
    return notionSignIn(std::move(verdict.payload));
  }
  // A malformed request ends here as a refusal; falling through would offer it to the handoff
  // reader and then report a less exact reason.
  switch (auto note = OpenNoteRequest::classify(text); note.kind) {
    case OpenNoteRequest::Verdict::Kind::request:
      return openNote(std::move(note.marker));
    case OpenNoteRequest::Verdict::Kind::malformed:
      return drop(Refusal::brokenOpenNote);
    case OpenNoteRequest::Verdict::Kind::notARequest:
      break;
  }
  switch (auto handoff = CampaignHandoff::classify(text); handoff.kind) {
    case CampaignHandoff::Verdict::Kind::handoff:
      return campaignHandoff(std::move(handoff.label));
    case CampaignHandoff::Verdict::Kind::malformedHandoff:
      return drop(Refusal::brokenHandoff);
    case CampaignHandoff::Verdict::Kind::notAHandoff:
      break;
  }
  // No reader claimed the link. One with our scheme is refused, while a foreign scheme, or text
  // with no scheme at all, goes on to Apple Notes.
  return ours ? drop(Refusal::unknownLink) : appleNotes();
}

std::string IncomingURLRoute::refusalMessage() const {
  // Routes that are not refusals have no message, so the caller gets an empty string.
  if (kind != Kind::drop) return {};
  // This default serves the none and unknownLink cases, which leave it unchanged.
  const char* why = "it isn't a link Klovi knows";
  switch (refusal) {
    case Refusal::notionOff:
      why = "Notion isn't available as a destination in this Klovi";
      break;
    case Refusal::brokenSignIn:
      why = "the Notion sign-in result in it is incomplete or damaged";
      break;
    case Refusal::brokenOpenNote:
      why = "it doesn't name a recording Klovi can look up";
      break;
    case Refusal::brokenHandoff:
      why = "it isn't a well-formed campaign link";
      break;
    case Refusal::none:
    case Refusal::unknownLink:
      break;
  }
  return std::string("Klovi couldn't open that link: ") + why + ".";
}

std::string_view IncomingURLRoute::refusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::none:
      return "none";
    case Refusal::notionOff:
      return "notionOff";
    case Refusal::brokenSignIn:
      return "brokenSignIn";
    case Refusal::brokenOpenNote:
      return "brokenOpenNote";
    case Refusal::brokenHandoff:
      return "brokenHandoff";
    case Refusal::unknownLink:
      return "unknownLink";
  }
  return "none";
}

std::ostream& operator<<(std::ostream& out, const IncomingURLRoute& route) {
  switch (route.kind) {
    case IncomingURLRoute::Kind::campaignHandoff:
      return out << "campaignHandoff(" << route.label << ")";
    case IncomingURLRoute::Kind::notionSignIn:
      // Prints the size of the sealed payload and not its bytes, so the sign-in result stays out
      // of whatever the stream writes to. The label and marker of the other routes are printed in
      // full.
      return out << "notionSignIn(" << route.sealed.size() << " bytes)";
    case IncomingURLRoute::Kind::openNote:
      return out << "openNote(" << route.marker << ")";
    case IncomingURLRoute::Kind::drop:
      return out << "drop(" << IncomingURLRoute::refusalName(route.refusal) << ")";
    case IncomingURLRoute::Kind::appleNotes:
      return out << "appleNotes";
  }
  return out;
}

}  // namespace klovi::app
