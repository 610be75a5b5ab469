/*
 * Reads and writes the text form of the secret store: a header, then one line per item with
 * service, account, nonce and sealed bytes in Base64, separated by single spaces. Parsing is all
 * or nothing, so one bad line rejects the whole file. No decryption happens here;
 * secretAssociatedData supplies the text that ties an item's sealed bytes to its name.
 */
#include "klovi/platform/internal/secret_file.h"

#include <array>
#include <cstdint>
#include <set>
#include <utility>

#include "klovi/platform/base64.h"

namespace klovi::platform::internal {
namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Keeps empty fields: "a  b" with two spaces gives three, and an empty line gives one. The
// caller's count of four therefore catches stray spaces.
std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t space = line.find(' ', start);
    fields.push_back(
        line.substr(start, space == std::string_view::npos ? line.npos : space - start));
    if (space == std::string_view::npos) return fields;
    start = space + 1;
  }
}

}  // namespace

std::optional<std::vector<SealedSecret>> parseSecretFile(std::string_view bytes) {
  if (!bytes.starts_with(kSecretFileHeader)) return std::nullopt;
  std::string_view rest = bytes.substr(kSecretFileHeader.size());
  std::vector<SealedSecret> items;
  std::set<std::pair<std::string, std::string>> seen;
  // A header with nothing after it is a valid, empty store.
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    // A line cut short means a writer that did not finish: with atomic
    // renames that never happens, so it is damage.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    auto fields = splitSpaces(line);
    if (fields.size() != 4) return std::nullopt;
    SealedSecret item;
    auto service = base64Decode(fields[0]);
    auto account = base64Decode(fields[1]);
    auto nonce = base64Decode(fields[2]);
    auto sealed = base64Decode(fields[3]);
    if (!service || !account || !nonce || !sealed) return std::nullopt;
    // Sealed bytes end in the tag, so exactly 16 means empty data. Opening subtracts the tag size
    // from this length, which would wrap around below 16.
    if (nonce->size() != kNonceBytes || sealed->size() < kTagBytes) return std::nullopt;
    // Two lines for one name would make lookups ambiguous. The pair is copied here, before the
    // moves below empty the strings.
    if (!seen.emplace(*service, *account).second) return std::nullopt;
    item.service = std::move(*service);
    item.account = std::move(*account);
    item.nonce = std::move(*nonce);
    item.sealed = std::move(*sealed);
    items.push_back(std::move(item));
  }
  return items;
}

std::string formatSecretFile(const std::vector<SealedSecret>& items) {
  std::string out(kSecretFileHeader);
  for (const auto& item : items) {
    out += base64Encode(item.service);
    out += ' ';
    out += base64Encode(item.account);
    out += ' ';
    out += base64Encode(item.nonce);
    out += ' ';
    out += base64Encode(item.sealed);
    out += '\n';
  }
  return out;
}

// Encoding keeps the space an unambiguous separator, so ("a b", "c") and ("a", "b c") differ.
// Changing this text would stop items already sealed from opening.
std::string secretAssociatedData(std::string_view service, std::string_view account) {
  std::string out(kSecretFileHeader);
  out += base64Encode(service);
  out += ' ';
  out += base64Encode(account);
  return out;
}

}  // namespace klovi::platform::internal
