// app::ProviderOrder: the order in which "auto" tries the summary providers
// (LLM_AUTO_ORDER), read and edited as a list of provider names: cleaned,
// shown as rows with on/off switches, switched, promoted and dragged. The
// on-device provider ("local-mlx") always shows as on and cannot be
// switched off. Every function returns a cleaned order: names of
// `canonical` only, each once, lower case, never empty.
//
// Threading: pure functions; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::app {

class ProviderOrder {
 public:
  ProviderOrder() = delete;

  using Order = std::vector<std::string>;

  static constexpr std::array<std::string_view, 5> kCanonical = {"openai", "anthropic", "azure",
                                                                 "ollama", "local-mlx"};
  static constexpr std::string_view kOnDeviceID = "local-mlx";

  struct Row {
    std::string id;
    bool enabled = false;
    friend bool operator==(const Row&, const Row&) = default;
  };

  // Blanks trimmed and lower-cased; known names kept at their first
  // occurrence; the five canonical names when none is left.
  static Order normalize(const Order& order);

  // Five rows: the cleaned order (with "local-mlx" appended when missing)
  // switched on, then the other canonical names, in canonical order, off.
  static std::vector<Row> rows(const Order& order);

  // False for "local-mlx", for a name not in the cleaned order and for the
  // last name left.
  static bool canDisable(std::string_view id, const Order& order);

  // On: appended when missing. Off: removed when canDisable. An unknown
  // name leaves the cleaned order.
  static Order setEnabled(std::string_view id, bool enabled, const Order& order);

  // `id` moved (or added) to the front.
  static Order promote(std::string_view id, const Order& order);

  // `id` dropped onto `target`: it takes the target's place, landing after
  // it when moved down and before it when moved up.
  static Order move(std::string_view id, std::string_view target, const Order& order);

  // `id` removed and inserted at `index`, clamped to the shortened list.
  static Order move(std::string_view id, long index, const Order& order);
};

}  // namespace klovi::app
