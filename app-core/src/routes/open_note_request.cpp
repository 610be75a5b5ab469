/*
 * Writes and recognises the links that ask for a note to be opened by its marker. validMarker is
 * the one rule for both directions, so url refuses to write a marker that classify would not
 * accept. classify tells links meant for something else from links addressed here but badly
 * formed.
 */
#include "klovi/app/routes/open_note_request.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <utility>

#include "klovi/platform/url.h"

namespace klovi::app {
namespace {

bool digits(std::string_view text, std::size_t most) {
  if (text.empty() || text.size() > most) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> OpenNoteRequest::validMarker(std::string_view value) {
  std::string_view rest = value;
  constexpr std::string_view kJoined = "TRANSCRIPT_PENDING_JOINED_";
  constexpr std::string_view kPlain = "TRANSCRIPT_PENDING_";
  // The longer prefix is tried first, because a joined marker also starts with the plain one and
  // would then fail on the letters of "JOINED_".
  if (rest.starts_with(kJoined)) {
    rest.remove_prefix(kJoined.size());
  } else if (rest.starts_with(kPlain)) {
    rest.remove_prefix(kPlain.size());
  } else {
    return std::nullopt;
  }
  // "TRANSCRIPT_PENDING_1700000000_42" leaves "1700000000" and "42". A further underscore would
  // land in the second part and fail the digit test.
  const auto underscore = rest.find('_');
  if (underscore == std::string_view::npos || !digits(rest.substr(0, underscore), 12) ||
      !digits(rest.substr(underscore + 1), 10)) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> OpenNoteRequest::url(std::string_view marker) {
  if (!validMarker(marker)) return std::nullopt;
  return "klovi://open-note?marker=" + platform::percentEncode(marker);
}

OpenNoteRequest::Verdict OpenNoteRequest::classify(std::string_view text) {
  using Kind = Verdict::Kind;
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                 QUrl::StrictMode);
  // QUrl keeps a scheme's case as written; the host is compared the same way.
  if (url.scheme().compare(QStringLiteral("klovi"), Qt::CaseInsensitive) != 0 ||
      url.host().compare(QStringLiteral("open-note"), Qt::CaseInsensitive) != 0) {
    return {Kind::notARequest, {}};
  }
  // A lone "/" after the host is accepted, while a user, port, fragment or longer path makes the
  // link malformed.
  if (!url.isValid() || !url.userName().isEmpty() || !url.password().isEmpty() ||
      url.port() != -1 || url.hasFragment() ||
      !(url.path().isEmpty() || url.path() == QStringLiteral("/"))) {
    return {Kind::malformed, {}};
  }
  // Decoding undoes the percent encoding that url applied, so the marker is checked in its plain
  // form.
  const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
  // Exactly one item is allowed, so a repeated marker is refused rather than one of the two being
  // picked.
  if (items.size() != 1 || items.front().first != QStringLiteral("marker")) {
    return {Kind::malformed, {}};
  }
  auto marker = validMarker(items.front().second.toStdString());
  if (!marker) return {Kind::malformed, {}};
  return {Kind::request, std::move(*marker)};
}

}  // namespace klovi::app
