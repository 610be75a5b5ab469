/*
 * Turns a click into a run of the record-start script and a verdict on it.
 * startRecordingFromNotifyClick registers a handler on the main thread, then a worker thread runs
 * the script with its output going to a temporary file, waits a bounded time and classifies what
 * was captured. A marked headline in the output outranks the exit status. Only a refusal or a
 * failed launch earns a banner; either way the handler is ended by work posted back to the main
 * thread, since the handler table is touched only there.
 */
#include "record_start.h"

#include <charconv>
#include <sstream>
#include <thread>

#include "klovi/platform/file_util.h"
#include "klovi/platform/process_probe.h"
#include "klovi/platform/unicode.h"
#include "notify_clicks.h"
#include "notify_modes.h"
#include "state_dir.h"

namespace klovi::recorder {
namespace {

namespace unicode = platform::unicode;
constexpr std::size_t kReasonMaxChars = 160;
constexpr std::string_view kFailureMarker = "\u274C";
constexpr std::string_view kAlreadyMarker = "\u26A0\uFE0F";

bool isInvisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || c == 0xFEFF || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Tabs and space separators (not line breaks), at both ends.
std::string_view trimSpaces(std::string_view line) {
  // Line breaks are not blank here, so a carriage return at the end of a line survives the trim.
  auto isBlank = [](char32_t c) {
    return c == '\t' || (unicode::isWhiteSpace(c) && c != '\n' && c != '\r' && c != 0x0B &&
                         c != 0x0C && c != 0x85 && c != 0x2028 && c != 0x2029);
  };
  auto scalars = unicode::scalars(line);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && isBlank(scalars[begin])) ++begin;
  while (end > begin && isBlank(scalars[end - 1])) --end;
  // Offsets in bytes of the kept scalars.
  std::size_t byteBegin = 0;
  // The scalars are encoded again to learn how many bytes were trimmed, which matches the line's
  // own bytes only for valid UTF-8.
  for (std::size_t i = 0; i < begin; ++i) {
    std::string bytes;
    unicode::appendUtf8(bytes, scalars[i]);
    byteBegin += bytes.size();
  }
  std::size_t byteLength = 0;
  for (std::size_t i = begin; i < end; ++i) {
    std::string bytes;
    unicode::appendUtf8(bytes, scalars[i]);
    byteLength += bytes.size();
  }
  return line.substr(byteBegin, byteLength);
}

// `from` must not be empty: an empty pattern matches everywhere, and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string stateDirForLiveness(NotifyContext& ctx) {
  // An empty variable counts as unset and falls back to the context's folder.
  const std::string fromEnv = ctx.env.get("KLOVI_STATE_DIR").value_or("");
  return fromEnv.empty() ? ctx.stateDir : fromEnv;
}

bool recordingIsLive(NotifyContext& ctx) {
  auto text =
      platform::readFile(ctx.fs, platform::joinPath(stateDirForLiveness(ctx), "recording-state"),
                         kRecordStartCaptureMaxBytes);
  if (!text) return false;
  auto pid = recordStartLivePID(*text);
  return pid && platform::processAlive(*pid);
}

void echo(NotifyContext& ctx, std::string_view text) {
  std::string lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines += "notify: record-start: " + line + "\n";
  }
  if (!lines.empty()) ctx.say(lines);
}

}  // namespace

std::optional<std::string> recordStartCapturedPrefix(platform::FileSystem& fs,
                                                     const std::string& path) {
  auto file = fs.open(path, {.read = true});
  if (!file) return std::nullopt;
  auto bytes = (*file)->readAll(kRecordStartCaptureMaxBytes);
  // readAll refuses a file over the limit, so its first 65536 bytes are read instead; the cut can
  // fall inside a character, which the click run repairs before classifying.
  if (!bytes && bytes.error().kind() == platform::ErrorKind::tooLarge) {
    bytes = (*file)->readAt(0, kRecordStartCaptureMaxBytes);
  }
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string recordStartSanitizedReason(std::string_view text) {
  const std::string valid = unicode::repairedUtf8(text);
  std::u32string kept;
  // Invisible characters go before the split, so a zero-width character between two letters does
  // not part a word, and one standing alone does not count as a piece.
  for (char32_t c : unicode::scalars(valid)) {
    if (!unicode::isControlOrFormat(c) && !isInvisible(c)) kept.push_back(c);
  }
  std::string out;
  std::string piece;
  for (char32_t c : kept) {
    if (unicode::isWhiteSpace(c)) {
      // Pieces are joined by single spaces, so "  disk   full " becomes "disk full".
      if (!piece.empty()) out += (out.empty() ? "" : " ") + piece;
      piece.clear();
    } else {
      unicode::appendUtf8(piece, c);
    }
  }
  if (!piece.empty()) out += (out.empty() ? "" : " ") + piece;
  return out;
}

std::optional<std::pair<RecordStartMarker, std::string>> recordStartRefusalHeadline(
    std::string_view output) {
  std::string_view rest = output;
  std::optional<std::string_view> headline;
  while (true) {
    const auto end = rest.find('\n');
    const std::string_view line = trimSpaces(rest.substr(0, end));
    if (line.starts_with(">")) {
      // The first quoted line decides: if it carries no marker, later ones are not looked at.
      headline = line;
      break;
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  if (!headline) return std::nullopt;
  std::string_view body = headline->substr(1);
  while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
  RecordStartMarker marker;
  if (body.starts_with(kAlreadyMarker)) {
    marker = RecordStartMarker::alreadyRecording;
    body.remove_prefix(kAlreadyMarker.size());
  } else if (body.starts_with(kFailureMarker)) {
    marker = RecordStartMarker::failure;
    body.remove_prefix(kFailureMarker.size());
  } else {
    return std::nullopt;
  }
  // A headline of ">", the failure marker and "**Mic busy**" has lost its first two parts by here
  // and ends as the reason "Mic busy".
  std::string reason = recordStartSanitizedReason(replaceAll(std::string(body), "**", ""));
  if (reason.empty()) return std::nullopt;
  if (unicode::graphemeCount(reason) > kReasonMaxChars) {
    // The ellipsis counts toward the limit: 161 graphemes become 159 plus the ellipsis, 160 in
    // all.
    reason = unicode::firstGraphemes(reason, kReasonMaxChars - 1) + "\u2026";
  }
  return std::pair{marker, reason};
}

RecordStartClickOutcome classifyRecordStartClick(int status, std::string_view output, bool captured,
                                                 bool recordingIsLive) {
  using Kind = RecordStartClickOutcome::Kind;
  if (auto headline = recordStartRefusalHeadline(output)) {
    return {headline->first == RecordStartMarker::failure ? Kind::refused : Kind::alreadyRecording,
            headline->second};
  }
  // Without captured output a refusal could have gone unseen, so the outcome is left open whatever
  // the status.
  if (!captured) return {Kind::stillRunning, ""};
  // A live recording overrules a nonzero status: status 3 with one running is started, without one
  // it is refused with that status in the text.
  if (status != 0 && !recordingIsLive) {
    return {Kind::refused, "record-start exited with status " + std::to_string(status) + "."};
  }
  return {Kind::started, ""};
}

std::optional<int> recordStartLivePID(std::string_view stateFile) {
  std::istringstream in{std::string(stateFile)};
  for (std::string raw; std::getline(in, raw);) {
    const std::string_view line = trimSpaces(raw);
    if (line.empty() || !line.starts_with("pid=")) continue;
    std::string_view value = line.substr(4);
    // from_chars takes no plus sign, so one is stripped: "pid=+42" gives 42, while "pid=42x",
    // "pid=0" and a number too large for int give none. The first pid line settles it, even when
    // malformed.
    if (value.starts_with("+")) value.remove_prefix(1);
    int pid = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), pid);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty() || pid <= 0) {
      return std::nullopt;
    }
    return pid;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> recordStartClickBanner(
    const RecordStartClickOutcome& outcome) {
  using Kind = RecordStartClickOutcome::Kind;
  if (outcome.kind != Kind::refused && outcome.kind != Kind::couldNotRun) return std::nullopt;
  return std::pair{std::string("Couldn't start recording"), outcome.text};
}

std::optional<std::string> recordStartScriptPath(NotifyContext& ctx) {
  // The script in the home folder wins over the bundled one when both are executable regular
  // files.
  const std::string candidates[] = {
      platform::joinPath(homeDir(ctx.env), ".local/bin/klovi-record-start"),
      platform::joinPath(ctx.resourceRoot, "bin/record-start"),
  };
  for (const auto& path : candidates) {
    auto status = ctx.fs.stat(path);
    if (status && status->type == platform::FileType::regular &&
        ctx.fs.checkAccess(path, {.execute = true})) {
      return path;
    }
  }
  return std::nullopt;
}

RecordStartClickOutcome runRecordStartForClick(NotifyContext& ctx, const std::string& script,
                                               const std::optional<std::string>& templateID,
                                               double waitSeconds) {
  using Stdio = platform::ChildProcessHandle::Stdio;
  const std::string tmp = ctx.env.get("TMPDIR").value_or("/tmp");
  const std::string capture = platform::joinPath(
      tmp.empty() ? "/tmp" : tmp, "klovi-record-start-click-" + ctx.random.uuid() + ".log");
  // Exclusive creation refuses a name that already exists. The handle is dropped at once; the
  // child appends by path.
  const bool open =
      ctx.fs.open(capture, {.write = true, .create = true, .exclusive = true, .mode = 0600})
          .has_value();
  auto environment = ctx.env.variables();
  // Set even without a template, so a value inherited from this process does not reach the script.
  environment["KLOVI_TEMPLATE_ID"] = templateID.value_or("");
  auto output = open ? Stdio::appendToFile(capture) : Stdio::inherit();
  auto child = platform::ChildProcessHandle::spawn(script, {}, environment, Stdio::inherit(),
                                                   output, output);
  RecordStartClickOutcome outcome;
  if (!child) {
    ctx.say("notify: record-start launch failed: " + child.error().message() + "\n");
    outcome = {RecordStartClickOutcome::Kind::couldNotRun, child.error().message()};
  } else if (!(*child)->exitLatch().waitUncancellable(ctx.clock, waitSeconds)) {
    if (auto text = recordStartCapturedPrefix(ctx.fs, capture)) echo(ctx, *text);
    std::ostringstream seconds;
    seconds.setf(std::ios::fixed);
    seconds.precision(1);
    seconds << waitSeconds;
    ctx.say("notify: record-start still running after " + seconds.str() +
            "s — not reporting an outcome\n");
    outcome = {RecordStartClickOutcome::Kind::stillRunning, ""};
    // The script is left running; its handle is kept so that dropping it
    // does not kill it.
    std::lock_guard lock(ctx.childrenMu);
    ctx.children.push_back(*child);
  } else {
    auto text = open ? recordStartCapturedPrefix(ctx.fs, capture) : std::nullopt;
    const std::string output = unicode::repairedUtf8(text.value_or(""));
    echo(ctx, output);
    // A death by signal is mapped above 128, as shells do: signal 9 becomes 137 and cannot pass
    // for success.
    const int status =
        (*child)->terminationReason() == platform::ChildProcessHandle::TerminationReason::exit
            ? (*child)->exitStatus()
            : 128 + (*child)->exitStatus();
    outcome = classifyRecordStartClick(status, output, text.has_value(), recordingIsLive(ctx));
  }
  // After a timeout the script may still be writing; unlinking takes away the name, not the file
  // it has open.
  if (open) (void)ctx.fs.unlink(capture);  // errors ignored: a stray log in the temp folder
  return outcome;
}

void startRecordingFromNotifyClick(NotifyContext& ctx, const std::optional<std::string>& templateID,
                                   std::function<void()> then) {
  // Begun before the worker starts, so the exit timer sees the handler from the outset.
  const long long handler = ctx.runtime.handlerBegin();
  auto finish = [&ctx, handler, then] {
    ctx.runtime.post([&ctx, handler, then] {
      // The entry goes first, so `then` sees the table without this handler, as settle() needs to
      // count it as ended.
      ctx.runtime.handlerEnd(handler);
      if (then) then();
    });
  };
  auto script = recordStartScriptPath(ctx);
  if (!script) {
    ctx.say("notify: no record-start script to run\n");
    postNotification(ctx, "Couldn't start recording",
                     "Klovi couldn't find its record-start script.", "Basso", finish);
    return;
  }
  // The detached thread keeps ctx by reference, so ctx must outlive it; the script path and
  // template are copied.
  std::thread([&ctx, script = *script, templateID, finish] {
    const auto outcome = runRecordStartForClick(ctx, script, templateID);
    if (auto banner = recordStartClickBanner(outcome)) {
      postNotification(ctx, banner->first, banner->second, "Basso", finish);
    } else {
      finish();
    }
  }).detach();
}

}  // namespace klovi::recorder
