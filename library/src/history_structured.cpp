/*
 * Holds the outcome of extracting structured notes from a recording and turns it into help text
 * for a badge. Two tables convert statuses and reasons to and from their stored spelling. The
 * constructor drops a reason that does not fit the status, and the help text relies on that when
 * it picks a sentence. It chooses by status first, then by reason, counts or the size-floor flag.
 */
#include "klovi/library/history_structured.h"

#include <fmt/format.h>

#include "raw_values.h"

namespace klovi::library {
namespace {

using R = HistoryStructuredReason;
using S = HistoryStructuredStatus;

// Read in both directions, so a spelling changed here alters what is written and what can be
// parsed back.
constexpr internal::RawTable<S> kStatuses[] = {
    {S::ok, "ok"},
    {S::empty, "empty"},
    {S::failed, "failed"},
    {S::skipped, "skipped"},
};

constexpr internal::RawTable<R> kReasons[] = {
    {R::summarizeDisabled, "summarize-disabled"},
    {R::emptyTranscript, "empty-transcript"},
    {R::summaryFailed, "summary-failed"},
    {R::sentinel, "sentinel"},
    {R::lockContended, "lock-contended"},
    {R::modelTooSmall, "model-too-small"},
    {R::provider, "provider"},
    {R::parse, "parse"},
    {R::structural, "structural"},
    {R::incompatible, "incompatible"},
};

// Pairs each reason with the one status it can explain. Nothing matches ok or empty, so those
// never carry a reason.
bool belongsTo(R reason, S status) {
  switch (reason) {
    case R::provider:
    case R::parse:
    case R::structural:
    case R::incompatible:
      return status == S::failed;
    // A newly added reason lands here and counts as a reason for skipping unless it is listed
    // above.
    default:
      return status == S::skipped;
  }
}

// "1 decision", "0 action items".
std::string count(int n, std::string_view noun) {
  // The plural is formed by adding an s, so the noun must be one that allows it. Zero takes the
  // plural too.
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

}  // namespace

std::string_view rawValue(HistoryStructuredStatus status) {
  return internal::rawOf(kStatuses, status);
}

std::string_view rawValue(HistoryStructuredReason reason) {
  return internal::rawOf(kReasons, reason);
}

std::optional<HistoryStructuredStatus> parseStructuredStatus(std::string_view raw) {
  return internal::parseRaw(kStatuses, raw);
}

std::optional<HistoryStructuredReason> parseStructuredReason(std::string_view raw) {
  return internal::parseRaw(kReasons, raw);
}

HistoryStructured::HistoryStructured(HistoryStructuredStatus status,
                                     std::optional<HistoryStructuredReason> reason, bool belowFloor,
                                     int decisions, int actionItems, int droppedTotal)
    : status_(status),
      reason_(reason && belongsTo(*reason, status) ? reason : std::nullopt),
      belowFloor_(belowFloor),
      decisions_(decisions),
      actionItems_(actionItems),
      droppedTotal_(droppedTotal) {}

std::string HistoryStructured::badgeHelp() const {
  // Carries its own leading space, as in " (parse)", so the sentences place it directly after a
  // word and read correctly when it is empty.
  const std::string rs = reason_ ? fmt::format(" ({})", rawValue(*reason_)) : std::string{};
  switch (status_) {
    case S::ok:
      return fmt::format(
          "Structured notes: {} and {} extracted, each grounded in a transcript quote.",
          count(decisions_, "decision"), count(actionItems_, "action item"));
    case S::empty:
      // Separates a run that found no candidates from one whose candidates were all dropped. With
      // 1 dropped the second text says "1 candidate item", with 3 "3 candidate items".
      if (droppedTotal_ < 1) {
        return "Structured notes ran and found nothing to extract \u2014 no decisions or action "
               "items were identified in the transcript. That is what extraction found; it does "
               "not catch everything.";
      }
      return fmt::format(
          "Structured notes ran, but none of the {} candidate item{} survived the grounding "
          "checks, so nothing was added to the summary.",
          droppedTotal_, droppedTotal_ == 1 ? "" : "s");
    case S::failed:
      // An absent reason compares unequal to all three, so it falls through with incompatible to
      // the general failure text below, where the floor flag has no effect.
      if (reason_ == R::provider || reason_ == R::parse || reason_ == R::structural) {
        if (belowFloor_) {
          return fmt::format(
              "Structured notes could not be extracted for this recording{}. The model pinned by "
              "your override is below the size structured notes normally require, so the summary "
              "carries no notice; this row is the record.",
              rs);
        }
        return fmt::format(
            "Structured notes could not be extracted for this recording{} \u2014 the summary says "
            "so with a one-line notice. Anything it says about decisions or action items is the "
            "model's own prose rather than grounded extraction.",
            rs);
      }
      return fmt::format(
          "Structured notes are recorded as failed for this recording{}, and this row is the "
          "record. What the summary itself says was decided by the run that wrote it.",
          rs);
    // Leaves the switch so that the skip reasons can be told apart below.
    case S::skipped:
      break;
  }
  // Has to come before the switch, which dereferences the reason.
  if (!reason_) {
    return "Structured notes were skipped on this run, so no decisions or action items were "
           "extracted.";
  }
  switch (*reason_) {
    case R::summarizeDisabled:
      return fmt::format(
          "Structured notes were skipped because summarization is turned off{}. There is no "
          "summary for them to be extracted from; the transcript was produced as usual.",
          rs);
    case R::emptyTranscript:
      return fmt::format(
          "Structured notes were skipped because the transcript had nothing in it to extract "
          "from{}.",
          rs);
    case R::summaryFailed:
      return fmt::format(
          "Structured notes were skipped because the summary itself could not be produced{}, so "
          "there was nothing to extract from. The transcript was produced as usual.",
          rs);
    case R::modelTooSmall:
      // The cause is spelled out in the sentence, so the raw reason is not appended here.
      return "Structured notes were skipped: this computer can't run the larger on-device model "
             "they need, and no other summarization provider handled this run. The summary is "
             "exactly what it would have been anyway.";
    // Reasons tied to failure cannot arrive here, because the constructor has already removed them
    // from a skipped result.
    default:  // sentinel, lock-contended
      return fmt::format(
          "Structured notes were skipped on this run{}, so nothing was grounded and quoted. The "
          "summary is exactly what it would have been with structured notes off.",
          rs);
  }
}

}  // namespace klovi::library
