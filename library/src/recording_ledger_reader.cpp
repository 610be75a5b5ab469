/*
 * Reads the recordings ledger and folds its lines into rows. load() is lenient: a failure gives an
 * empty list, and a file over the cap is read up to the cap. loadWhole() either accounts for the
 * whole file or says why it could not. Both stream lines through a batched decoder into a
 * LedgerFold, and must finish the decoder before they take the rows. runOutcomes() does not use
 * that fold but makes its own smaller join of runs and deliveries.
 */
#include "klovi/library/recording_ledger_reader.h"

#include <fmt/format.h>

#include <map>

#include "batched_decoder.h"
#include "klovi/library/line_stream.h"
#include "klovi/platform/unicode.h"
#include "ledger_common.h"
#include "ledger_fold.h"

namespace klovi::library {
namespace {

constexpr std::size_t kChunk = 65536;

}  // namespace

std::string RecordingLedgerReader::ReadError::description() const {
  return fmt::format("the recordings ledger could not be read ({})", reason);
}

RecordingLedgerReader::RecordingLedgerReader(platform::FileSystem& fs, std::string stateDir)
    : fs_(fs), path_(std::move(stateDir) + "/usage.jsonl") {}

std::vector<RecordingRow> RecordingLedgerReader::load() const {
  // noFollow refuses a symbolic link in the file's place, and nonBlocking keeps the open from
  // hanging on a pipe, which the regular-file test then turns away.
  auto file = fs_.open(path_, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return {};
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return {};
  internal::LedgerFold fold;
  const auto take = [&fold](internal::DecodedLedgerLine& line) { fold.add(line); };
  internal::BatchedDecoder<internal::LedgerLineWork<false>, decltype(take)> lines(take);
  // The engine appends a line and its line feed in one write: a last piece
  // without one is a line still being written, or torn. A line the cap cuts
  // is no such piece and goes on to the fold.
  const auto outcome = LineStream::read(
      **file, static_cast<std::int64_t>(kReadCap), LineStream::Separator::bareLineFeed, kChunk,
      [&](std::string_view line) { lines.add(line); }, LineStream::Tail::dropAtEnd);
  if (outcome.readFailed) return {};
  // Lines may still be waiting in an unfinished batch; taking the rows before this call would lose
  // them.
  lines.finish();
  return std::move(fold).rows();
}

std::expected<std::vector<RecordingRow>, RecordingLedgerReader::ReadError>
RecordingLedgerReader::loadWhole() const {
  auto file = fs_.open(path_, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    // A ledger that does not exist yet is an empty one, not an error. Any other failure to open is
    // reported.
    if (file.error().isNotFound()) return std::vector<RecordingRow>{};
    return std::unexpected(ReadError{fmt::format("open failed, {}", file.error().errnoOrReason())});
  }
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return std::unexpected(ReadError{"not a regular file"});
  if (status->size > kReadCap) {
    return std::unexpected(ReadError{fmt::format("larger than {} bytes", kReadCap)});
  }
  internal::LedgerFold fold;
  const auto take = [&fold](internal::DecodedLedgerLine& line) { fold.add(line); };
  internal::BatchedDecoder<internal::LedgerLineWork<true>, decltype(take)> lines(take);
  // One byte more than the cap is requested, so that a file that grew past it after the size test
  // shows up as bytesRead above kReadCap instead of looking complete.
  const auto outcome = LineStream::read(
      **file, static_cast<std::int64_t>(kReadCap + 1), LineStream::Separator::anyLineFeed, kChunk,
      [&](std::string_view line) { lines.add(line); }, LineStream::Tail::dropAtEnd);
  if (outcome.readFailed) return std::unexpected(ReadError{"read failed"});
  // Grown to the cap, or shrunk below the size seen at open: a writer raced
  // the read, so none of it is trusted.
  if (outcome.bytesRead > kReadCap || outcome.bytesRead < status->size) {
    // A file of 1000 bytes at open that yields 900 is refused as "read 900 of 1000 bytes". One
    // that grew to 1200 is accepted as long as that is within the cap.
    return std::unexpected(
        ReadError{fmt::format("read {} of {} bytes", outcome.bytesRead, status->size)});
  }
  lines.finish();
  return std::move(fold).rows();
}

std::vector<RecordingRow> RecordingLedgerReader::fold(const std::vector<std::string>& lines) {
  internal::LedgerFold fold;
  for (const auto& line : lines) fold.add(line);
  return std::move(fold).rows();
}

// Gives one outcome per run. Runs without a marker come first, in line order; the others follow in
// marker order, each joined with its newest delivery.
std::vector<RecordingLedgerReader::RunOutcome> RecordingLedgerReader::runOutcomes(
    const std::vector<std::string>& lines) {
  struct Current {
    internal::Stamp stamp;
    std::string status;
    HistorySource source;
  };
  json::Parser decoder;
  std::vector<RunOutcome> out;
  std::map<std::string, Current, std::less<>> runs;
  std::map<std::string, std::pair<internal::Stamp, std::string>, std::less<>> deliveries;
  std::uint64_t seq = 0;
  for (const auto& raw : lines) {
    // Every line takes a number, even a blank or undecodable one, so ties between equal times are
    // settled by position in the input.
    const internal::Stamp stamp{0, seq++};
    const std::string text = platform::unicode::repairedUtf8(raw);
    const auto trimmed = internal::trimSpacesAndTabs(text);
    if (trimmed.empty()) continue;
    internal::LedgerLine line;
    if (!internal::decodeLedgerLine(trimmed, decoder, line)) continue;
    const internal::Stamp at{line.ts, stamp.seq};
    if (line.event) {
      if (*line.event != "delivery" || !line.marker) continue;
      // Texts are copied into strings because `text` and the decoder serve only this turn of the
      // loop, while the maps outlive it.
      std::pair<internal::Stamp, std::string> delivery{at, std::string(line.status)};
      auto [slot, inserted] = deliveries.try_emplace(std::string(*line.marker), delivery);
      if (!inserted && at.newerThan(slot->second.first)) slot->second = std::move(delivery);
      continue;
    }
    const auto source = internal::sourceOf(line.source);
    // With no marker there is nothing to join a delivery or a later run by, so the outcome is
    // final at once.
    if (!line.marker) {
      out.push_back({line.ts, internal::runStatusOf(line.status, nullptr), source});
      continue;
    }
    Current current{at, std::string(line.status), source};
    auto [slot, inserted] = runs.try_emplace(std::string(*line.marker), current);
    // The run with the latest time stays, and at equal times the later line wins. Times 10, 12, 11
    // keep 12; a second line at 12 replaces the first.
    if (!inserted && !(line.ts < slot->second.stamp.ts)) slot->second = std::move(current);
  }
  for (const auto& [marker, run] : runs) {
    // A delivery counts only when it is newer than the run that was kept. If a note was delivered
    // at 20 and run again at 30, the old delivery says nothing about the new run and is passed as
    // null.
    const std::string* delivery = nullptr;
    if (const auto found = deliveries.find(marker);
        found != deliveries.end() && found->second.first.newerThan(run.stamp)) {
      delivery = &found->second.second;
    }
    out.push_back({run.stamp.ts, internal::runStatusOf(run.status, delivery), run.source});
  }
  return out;
}

}  // namespace klovi::library
