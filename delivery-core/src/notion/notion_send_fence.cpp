/*
 * Keeps a JSON array on disk of Notion sends, one record for each artifact and profile pair.
 * Reading or changing it starts with load, which checks the whole array; a change edits that copy
 * and hands it to write, which replaces the file by a rename. A load that fails ends the change
 * before write, so an unreadable file stays as it was. open puts a record in, markLanded and park
 * need one to be there, noteObservation does without, and close and dropLanded take records out.
 */
#include "klovi/delivery/notion/notion_send_fence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "core/json_members.h"
#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/json/writer.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"

namespace klovi::delivery {
namespace {

using internal::member;

using State = NotionPendingSend::State;
using Object = JSONValue::Object;

// The fence is small; anything near this size is not a fence.
constexpr std::size_t kMaxFenceBytes = 64u * 1024 * 1024;

std::string_view stateName(State state) {
  switch (state) {
    case State::sent:
      return "sent";
    case State::landed:
      return "landed";
    case State::parked:
      return "parked";
  }
  return "sent";
}

// Compares against stateName, so the spelling on disk lives in one place. A new state must join
// this list too, or records written with it fail the next load.
std::optional<State> parseState(std::string_view text) {
  for (State state : {State::sent, State::landed, State::parked}) {
    if (stateName(state) == text) return state;
  }
  return std::nullopt;
}

// Gives nothing if a required member is missing or has the wrong type. Unknown members are
// ignored, and as encode writes just the known ones, the next write drops them.
std::optional<NotionPendingSend> decodeRecord(const JSONValue& value) {
  const Object* object = value.objectValue();
  if (object == nullptr) return std::nullopt;
  auto text = [&](std::string_view key) -> const std::string* {
    const JSONValue* found = member(*object, key);
    return found == nullptr ? nullptr : found->stringValue();
  };
  auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
    const JSONValue* found = member(*object, key);
    return found == nullptr ? std::nullopt : found->intValue();
  };
  const std::string* artifactId = text("artifact_id");
  const std::string* profileId = text("profile_id");
  const std::string* kloviId = text("klovi_id");
  const std::string* operation = text("operation");
  const std::string* state = text("state");
  const auto openedAt = integer("opened_at");
  const auto observations = integer("observations");
  if (!artifactId || !profileId || !kloviId || !operation || !state || !openedAt || !observations) {
    return std::nullopt;
  }
  NotionPendingSend send;
  const auto parsedOperation = parseDeliveryOperation(*operation);
  const auto parsedState = parseState(*state);
  if (!parsedOperation || !parsedState) return std::nullopt;
  send.artifactId = *artifactId;
  send.profileId = *profileId;
  send.kloviId = *kloviId;
  send.operation = *parsedOperation;
  send.state = *parsedState;
  send.openedAt = *openedAt;
  send.observations = *observations;
  if (const JSONValue* page = member(*object, "page_id")) {
    if (page->stringValue() == nullptr) return std::nullopt;
    send.pageId = *page->stringValue();
  }
  // An absent list stays unset while an empty array becomes an empty list, and encode keeps that
  // difference.
  if (const JSONValue* blocks = member(*object, "block_ids")) {
    if (blocks->arrayValue() == nullptr) return std::nullopt;
    std::vector<std::string> ids;
    for (const JSONValue& id : *blocks->arrayValue()) {
      if (id.stringValue() == nullptr) return std::nullopt;
      ids.push_back(*id.stringValue());
    }
    send.blockIds = std::move(ids);
  }
  return send;
}

bool isCanonical(const std::string& id) { return NotionID::canonical(id) == id; }

// Holds the rules that decoding does not check. A landed record must name its page, while a sent
// or parked one may do without. An id in a spelling other than the canonical one is refused, not
// converted.
bool wellFormed(const NotionPendingSend& send) {
  if (send.pageId && !isCanonical(*send.pageId)) return false;
  if (send.blockIds && !std::all_of(send.blockIds->begin(), send.blockIds->end(), isCanonical)) {
    return false;
  }
  if (send.observations < 0) return false;
  return send.state != State::landed || send.pageId.has_value();
}

bool sameChain(const NotionPendingSend& send, const std::string& artifactId,
               const std::string& profileId) {
  return send.artifactId == artifactId && send.profileId == profileId;
}

}  // namespace

// Sorting by the key makes the bytes depend on the records and not on the order they were added.
// The list is taken by value because it is sorted in place.
std::string NotionSendFence::encode(std::vector<NotionPendingSend> records) {
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::tie(a.artifactId, a.profileId) < std::tie(b.artifactId, b.profileId);
  });
  JSONValue::Array array;
  for (const NotionPendingSend& send : records) {
    Object object{{"artifact_id", JSONValue::string(send.artifactId)},
                  {"profile_id", JSONValue::string(send.profileId)},
                  {"klovi_id", JSONValue::string(send.kloviId)},
                  {"operation", JSONValue::string(std::string(rawValue(send.operation)))},
                  {"state", JSONValue::string(std::string(stateName(send.state)))},
                  {"opened_at", JSONValue::integer(send.openedAt)},
                  {"observations", JSONValue::integer(send.observations)}};
    if (send.pageId) object.emplace("page_id", JSONValue::string(*send.pageId));
    if (send.blockIds) {
      JSONValue::Array ids;
      for (const std::string& id : *send.blockIds) ids.push_back(JSONValue::string(id));
      object.emplace("block_ids", JSONValue::array(std::move(ids)));
    }
    array.push_back(JSONValue::object(std::move(object)));
  }
  // Nothing in a record is a floating-point number, so writing cannot fail.
  return json::write(JSONValue::array(std::move(array)), json::WritePolicy::slashEscaped())
      .value_or("[]");
}

DeliveryError NotionSendFence::unreadable(std::string_view detail) const {
  return DeliveryError(DeliveryErrorClass::io,
                       "the Notion pending-send record " + path_ + " " + std::string(detail) +
                           "; refusing to write to Notion until it is readable, because it is "
                           "what stops a retried delivery creating a second page",
                       true);
}

// One bad record fails the whole load, since skipping it would make its note look as if nothing
// had been sent.
std::expected<std::vector<NotionPendingSend>, DeliveryError> NotionSendFence::load() {
  auto bytes = platform::readFile(fs_, path_, kMaxFenceBytes);
  if (!bytes) {
    // A missing file means no records yet. Any other read error must not be taken for that, or a
    // send already recorded would be forgotten.
    if (bytes.error().kind() == platform::ErrorKind::notFound) {
      return std::vector<NotionPendingSend>{};
    }
    return std::unexpected(unreadable("cannot be read"));
  }
  // encode yields at least the two characters [], so a file of zero bytes is not an empty list but
  // a damaged one.
  if (bytes->empty()) return std::unexpected(unreadable("is empty"));
  const auto parsed = json::parseValue(*bytes);
  if (!parsed || parsed->arrayValue() == nullptr) {
    return std::unexpected(unreadable("is not valid JSON"));
  }
  std::vector<NotionPendingSend> records;
  for (const JSONValue& value : *parsed->arrayValue()) {
    std::optional<NotionPendingSend> send = decodeRecord(value);
    if (!send) return std::unexpected(unreadable("is not valid JSON"));
    records.push_back(std::move(*send));
  }
  // emplace reports false for a pair already in the set. With two records for one pair, what
  // record and change find would depend on their order in the file.
  std::set<std::pair<std::string, std::string>> chains;
  for (const NotionPendingSend& send : records) {
    if (!chains.emplace(send.artifactId, send.profileId).second) {
      return std::unexpected(unreadable("holds two records for one note"));
    }
  }
  if (!std::all_of(records.begin(), records.end(), wellFormed)) {
    return std::unexpected(unreadable("holds a record that is not well formed"));
  }
  return records;
}

// The bytes go to a temporary file in the fence's own directory, since a rename cannot cross file
// systems, and are synced before they take its name. A failure before the rename leaves the old
// fence untouched.
NotionSendFence::Result NotionSendFence::write(const std::vector<NotionPendingSend>& records) {
  const DeliveryError failed(DeliveryErrorClass::io,
                             "cannot record the Notion pending-send state at " + path_ +
                                 "; refusing to write to Notion without it, because it is what "
                                 "stops a retried delivery creating a second page",
                             true);
  const std::string dir = platform::parentPath(path_);
  if (!fs_.createDirectories(dir, 0700)) return std::unexpected(failed);
  const std::string bytes = encode(records);
  std::uint32_t mode = 0600;
  // An existing regular file keeps its permissions; the mask drops the file-type bits. lstat looks
  // at a link itself, so a symbolic link leaves the mode at 0600.
  if (auto old = fs_.lstat(path_); old && old->isRegular()) mode = old->mode & 07777;

  const std::string temp = platform::joinPath(dir, ".klovi-notion-fence." + random_.uuid());
  auto abandon = [&] {
    // The error that matters is the caller's; a stray temporary file is
    // only clutter beside the untouched fence.
    (void)fs_.unlink(temp);
    return std::unexpected(failed);
  };
  {
    auto file = fs_.open(
        temp, {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = mode});
    // Creation is exclusive, so a failure here may mean the name belongs to another file. It
    // returns without abandon, which would unlink that name.
    if (!file) return std::unexpected(failed);
    if (!(*file)->write(bytes) || !(*file)->sync()) return abandon();
  }
  // The new file's name must be durable before the rename points the fence
  // at it: otherwise a crash could leave a fence that names nothing, and a
  // retry that finds no record sends the page a second time.
  if (!fs_.syncDirectory(dir)) return abandon();
  // The mode given at creation can be narrowed by the process umask, so it is set again in full.
  if (!fs_.setMode(temp, mode)) return abandon();
  if (!fs_.rename(temp, path_)) return abandon();
  // The temporary name is gone by now, so there is nothing to unlink. The failure is still
  // reported, though the new fence is in place, because the rename might not survive a crash.
  if (!fs_.syncDirectory(dir)) return std::unexpected(failed);
  return {};
}

std::expected<std::optional<NotionPendingSend>, DeliveryError> NotionSendFence::record(
    const std::string& artifactId, const std::string& profileId) {
  const auto records = KLOVI_TRY(load());
  for (const NotionPendingSend& send : records) {
    if (sameChain(send, artifactId, profileId)) return send;
  }
  return std::nullopt;
}

// Replaces any earlier record of the same pair, which keeps the key unique, and clears out old
// landed creates in the same pass.
NotionSendFence::Result NotionSendFence::open(const NotionPendingSend& send) {
  auto records = KLOVI_TRY(load());
  std::erase_if(records, [&](const NotionPendingSend& old) {
    if (sameChain(old, send.artifactId, send.profileId)) return true;
    // Converting before subtracting avoids signed overflow when the times are far apart. With a
    // retention of 100 seconds, a landed create opened at 1000 goes when the new send opens at
    // 1100, while a sent or parked one of another pair stays however old it is.
    const double age = static_cast<double>(send.openedAt) - static_cast<double>(old.openedAt);
    return old.operation == DeliveryOperation::create && old.state == State::landed &&
           age >= static_cast<double>(tombstoneRetentionSeconds);
  });
  records.push_back(send);
  return write(records);
}

NotionSendFence::Result NotionSendFence::close(const std::string& artifactId,
                                               const std::string& profileId) {
  auto records = KLOVI_TRY(load());
  std::erase_if(records, [&](const auto& send) { return sameChain(send, artifactId, profileId); });
  return write(records);
}

// Runs the edit at most once, on the loaded copy. The edit must leave the artifact and profile ids
// alone, as uniqueness is not checked again before writing. If the record is missing and not
// required, the unchanged list is written back.
NotionSendFence::Result NotionSendFence::change(
    const std::string& artifactId, const std::string& profileId, bool required,
    const std::function<void(NotionPendingSend&)>& edit) {
  auto records = KLOVI_TRY(load());
  const auto found = std::find_if(records.begin(), records.end(), [&](const auto& send) {
    return sameChain(send, artifactId, profileId);
  });
  if (found == records.end()) {
    if (required) return std::unexpected(unreadable("lost this note's record"));
  } else {
    edit(*found);
  }
  return write(records);
}

// State and page id change in one write, because a landed record without a page fails the next
// load. The page id is stored as given, so it must already be canonical for the same reason.
NotionSendFence::Result NotionSendFence::markLanded(
    const std::string& artifactId, const std::string& profileId, const std::string& pageId,
    std::optional<std::vector<std::string>> blockIds) {
  return change(artifactId, profileId, true, [&](NotionPendingSend& send) {
    send.state = State::landed;
    send.pageId = pageId;
    send.blockIds = std::move(blockIds);
  });
}

NotionSendFence::Result NotionSendFence::park(const std::string& artifactId,
                                              const std::string& profileId) {
  return change(artifactId, profileId, true,
                [](NotionPendingSend& send) { send.state = State::parked; });
}

NotionSendFence::Result NotionSendFence::noteObservation(const std::string& artifactId,
                                                         const std::string& profileId) {
  return change(artifactId, profileId, false, [](NotionPendingSend& send) {
    // The count stops at the largest value: signed overflow is undefined, and a negative count
    // would make the whole fence unreadable.
    if (send.observations < std::numeric_limits<std::int64_t>::max()) ++send.observations;
  });
}

// The callback alone decides, whatever state the record is in. The file is rewritten only when at
// least one record goes.
NotionSendFence::Result NotionSendFence::dropLanded(
    const std::function<bool(const std::string&, const std::string&)>& hasLanded) {
  auto records = KLOVI_TRY(load());
  const std::size_t before = records.size();
  std::erase_if(records,
                [&](const auto& send) { return hasLanded(send.artifactId, send.profileId); });
  if (records.size() == before) return {};
  return write(records);
}

// The distance is absolute, so a record dated far ahead of the clock expires too. With a horizon
// of 60 seconds, a send opened at 1000 has expired at 1060 and also at 940.
bool NotionSendFence::expired(const NotionPendingSend& send,
                              std::chrono::system_clock::time_point now) {
  const double nowSeconds = platform::unixSecondsWithFraction(now);
  return std::fabs(nowSeconds - static_cast<double>(send.openedAt)) >=
         static_cast<double>(settleHorizonSeconds);
}

}  // namespace klovi::delivery
