// The callback link's half of NotionSealedResult: which opened URLs are the
// relay's sealed result, and its payload.
#include <cctype>

#include "klovi/app/notion/notion_base64_url.h"
#include "klovi/app/notion/notion_sealed_result.h"

namespace klovi::app {
namespace {

using Verdict = NotionSealedResult::LinkVerdict;

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The scheme before the first ":", when the URL has one (a letter, then
// letters, digits, "+", "-" or ".").
std::optional<std::string_view> schemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!isSchemeCharacter(url[i])) return std::nullopt;
  }
  return url.substr(0, colon);
}

// The host of the authority after "scheme://": without user information
// and port; none when the URL has no authority.
std::optional<std::string_view> hostOf(std::string_view afterScheme) {
  if (!afterScheme.starts_with("//")) return std::nullopt;
  std::string_view authority = afterScheme.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const NotionSealedResult::LinkVerdict& verdict) {
  switch (verdict.kind) {
    case Verdict::Kind::sealed:
      return out << "sealed(" << verdict.payload.size() << " bytes)";
    case Verdict::Kind::malformed:
      return out << "malformed";
    case Verdict::Kind::notThisVerb:
      return out << "notThisVerb";
  }
  return out;
}

NotionSealedResult::LinkVerdict NotionSealedResult::classify(std::string_view url) {
  const Verdict notThisVerb{.kind = Verdict::Kind::notThisVerb, .payload = {}};
  const Verdict malformed{.kind = Verdict::Kind::malformed, .payload = {}};

  auto scheme = schemeOf(url);
  if (!scheme || lowered(*scheme) != "klovi") return notThisVerb;
  auto hostText = hostOf(url.substr(scheme->size() + 1));
  if (!hostText || hostText->empty() || lowered(*hostText) != host) return notThisVerb;

  if (url.size() > maxURLBytes) return malformed;
  if (url.find('%') != std::string_view::npos) return malformed;
  // The prefix fixes the authority to the bare host (so no user, password
  // or port) and the path to "" or "/".
  const std::string lower = lowered(url.substr(0, 16));
  std::string_view query;
  if (lower.starts_with("klovi://notion?")) {
    query = url.substr(15);
  } else if (lower.starts_with("klovi://notion/?")) {
    query = url.substr(16);
  } else {
    return malformed;
  }
  if (query.find('#') != std::string_view::npos) return malformed;
  if (query.empty() || query.find('&') != std::string_view::npos) return malformed;
  const std::size_t equals = query.find('=');
  if (equals == std::string_view::npos) return malformed;
  if (query.substr(0, equals) != queryName) return malformed;
  const std::string_view value = query.substr(equals + 1);
  if (value.size() > maxParameterCharacters) return malformed;
  auto payload = NotionBase64URL::decode(value, maxPayloadBytes);
  if (!payload || payload->size() < minPayloadBytes) return malformed;
  return Verdict{.kind = Verdict::Kind::sealed, .payload = std::move(*payload)};
}

}  // namespace klovi::app
