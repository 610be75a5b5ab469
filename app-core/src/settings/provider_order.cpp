/*
 * Edits the list of enabled providers, where position means priority and absence means turned off.
 * The functions change nothing in place: each normalizes the list it is given and returns or
 * judges the result, so callers may pass raw settings text. The on-device provider cannot be
 * turned off here, and the list does not become empty.
 */
#include "klovi/app/settings/provider_order.h"

#include <algorithm>

namespace klovi::app {
namespace {

using Order = ProviderOrder::Order;

bool isCanonical(std::string_view id) {
  return std::ranges::find(ProviderOrder::kCanonical, id) != ProviderOrder::kCanonical.end();
}

bool contains(const Order& order, std::string_view id) {
  return std::ranges::find(order, id) != order.end();
}

std::string_view trimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Trims, lowers ASCII letters and keeps the first of each known name: " OpenAI", "openai", "foo"
// gives just "openai". With nothing left, the full canonical order is used.
Order ProviderOrder::normalize(const Order& order) {
  Order kept;
  for (const std::string& entry : order) {
    std::string name(trimBlanks(entry));
    std::ranges::transform(name, name.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (isCanonical(name) && !contains(kept, name)) kept.push_back(std::move(name));
  }
  if (kept.empty()) return Order(kCanonical.begin(), kCanonical.end());
  return kept;
}

std::vector<ProviderOrder::Row> ProviderOrder::rows(const Order& order) {
  Order enabled = normalize(order);
  // Shown as enabled even if the stored order leaves it out, in last place among the enabled rows.
  if (!contains(enabled, kOnDeviceID)) enabled.emplace_back(kOnDeviceID);
  std::vector<Row> out;
  for (const std::string& id : enabled) out.push_back({id, true});
  for (std::string_view id : kCanonical) {
    if (!contains(enabled, id)) out.push_back({std::string(id), false});
  }
  return out;
}

bool ProviderOrder::canDisable(std::string_view id, const Order& order) {
  if (id == kOnDeviceID) return false;
  const Order list = normalize(order);
  return contains(list, id) && list.size() > 1;
}

Order ProviderOrder::setEnabled(std::string_view id, bool enabled, const Order& order) {
  Order list = normalize(order);
  if (!isCanonical(id)) return list;
  if (enabled) {
    if (!contains(list, id)) list.emplace_back(id);
  } else if (id != kOnDeviceID && contains(list, id) && list.size() > 1) {
    std::erase(list, std::string(id));
  }
  return list;
}

// Also enables a provider that was off.
Order ProviderOrder::promote(std::string_view id, const Order& order) {
  Order list = normalize(order);
  if (!isCanonical(id)) return list;
  std::erase(list, std::string(id));
  list.insert(list.begin(), std::string(id));
  return list;
}

Order ProviderOrder::move(std::string_view id, std::string_view target, const Order& order) {
  Order list = normalize(order);
  if (id == target) return list;
  const auto from = std::ranges::find(list, id);
  const auto onto = std::ranges::find(list, target);
  if (from == list.end() || onto == list.end()) return list;
  // Taken before the erase, which shifts the entries and invalidates the iterators. Moving a onto
  // c in [a, b, c] gives [b, c, a], moving c onto a gives [c, a, b].
  const auto targetIndex = onto - list.begin();
  std::string moved = std::move(*from);
  list.erase(from);
  list.insert(list.begin() + targetIndex, std::move(moved));
  return list;
}

Order ProviderOrder::move(std::string_view id, long index, const Order& order) {
  Order list = normalize(order);
  if (!contains(list, id)) return list;
  std::erase(list, std::string(id));
  // The index counts places after the removal: moving a to 1 in [a, b, c] gives [b, a, c]. Values
  // out of range go to the nearest end.
  const long at = std::clamp<long>(index, 0, static_cast<long>(list.size()));
  list.insert(list.begin() + at, std::string(id));
  return list;
}

}  // namespace klovi::app
