// MeetingBanner: what is particular to the meeting prompt, the banner that
// offers to record a meeting: its menu (the plain start and one action per
// template shortcut, at most three), the digest that ties an offered
// template to its id and name at posting time, the per-prompt category and
// its registration, and the withdraw rule.
//
// The pure operations are thread-safe; the registry operations block on
// the notification center (each query at most 2 s) and the category lock.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/notification_center.h"
#include "klovi/platform/random.h"
#include "notify_category.h"

namespace klovi::recorder::meeting {

inline constexpr std::string_view kCategoryPrefix = "klovi.meeting.";
inline constexpr std::string_view kStartActionID = "klovi.act:start";
inline constexpr std::string_view kStartActionTitle = "Start recording";
inline constexpr std::size_t kTemplateSlots = 3;
inline constexpr double kTtl = 7200;
inline constexpr double kCategoryDeliveryGrace = 60;
inline constexpr std::size_t kMaxRosterBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kCategoryRetentionCap = 8;
// Hexadecimal digits of a template digest (128 bits).
inline constexpr std::size_t kDigestLength = 32;

struct RosterEntry {
  std::string id;
  std::string name;
  friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

struct MenuItem {
  std::string identifier;
  std::string title;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct PlainPick {
  friend bool operator==(const PlainPick&, const PlainPick&) = default;
};
struct TemplatePick {
  std::string id;
  std::string digest;
  friend bool operator==(const TemplatePick&, const TemplatePick&) = default;
};
using Pick = std::variant<PlainPick, TemplatePick>;

// start with the template id (none: plain), or refused (none at all).
using Resolution = std::optional<std::optional<std::string>>;

bool isValidTemplateID(std::string_view id);
std::string digest(std::string_view id, std::string_view name);
bool isDigest(std::string_view text);
std::string templateActionID(std::string_view id, std::string_view digest);
std::string displaySafeMenuTitle(std::string_view text);

// The shortcut list's usable entries; every problem gives an empty list.
std::vector<RosterEntry> roster(platform::FileSystem& fs, const std::string& path);
std::vector<MenuItem> menu(const std::vector<RosterEntry>& roster);
std::optional<Pick> parse(std::string_view actionIdentifier);
Resolution resolve(const Pick& pick, const std::vector<RosterEntry>& roster);

// The prompt's category for `items` under `identifier`: one action per item
// in order, each answered only at an unlocked desktop, and no category
// options (a dismissal is not asked for as an answer); none for no items.
// Registers nothing.
std::optional<NotifyCategory> makeCategory(const std::string& identifier,
                                           const std::vector<MenuItem>& items);

std::string categoryID(double now, platform::Random& random);
bool isOurCategory(std::string_view identifier);
std::optional<double> categoryPostedAt(std::string_view identifier);
std::vector<std::string> categoriesToKeep(
    const std::set<std::string>& existing,
    const std::optional<std::set<std::string>>& stillDelivered, const std::string& newID,
    double now, std::size_t cap = kCategoryRetentionCap);
bool shouldWithdraw(std::string_view category, const std::optional<std::string>& token,
                    double deliveredAt, std::optional<double> before);

}  // namespace klovi::recorder::meeting
