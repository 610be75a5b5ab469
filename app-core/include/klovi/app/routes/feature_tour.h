// app::FeatureTour: the short card deck that shows what the application can
// do once the walkthrough is over. A fixed catalog of cards, each with a
// rule that says whether it applies to this setup (the meeting
// destination's kind, quick notes, the bundle's import scripts);
// orderedSteps() gives the applicable cards in catalog order.
//
// Threading: rules and orderedSteps() may run on any thread. Whole passes
// of orderedSteps() are serialised, and within one pass the meeting
// destination is read at most once, however many cards ask.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/file_system.h"

namespace klovi::app {

struct FeatureTourBlock {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> command;  // the Obsidian plug-in command's name

  friend bool operator==(const FeatureTourBlock&, const FeatureTourBlock&) = default;
};

struct FeatureTourStep {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> tryIt;
  std::optional<std::string> iconSystemName;
  std::vector<FeatureTourBlock> blocks;
  // Whether the card applies now; may be called from any thread.
  std::function<bool()> available = [] { return true; };
};

// The meeting destination's kind as three flags.
struct MeetingDestinationKind {
  bool obsidian = false;
  bool appleNotes = false;
  bool markdownFolder = false;

  friend bool operator==(const MeetingDestinationKind&, const MeetingDestinationKind&) = default;
};

class FeatureTour {
 public:
  static constexpr int version = 1;

  using DestinationRead = std::function<MeetingDestinationKind()>;

  // Where the catalog looks for the bundle's scripts (<resourceRoot>/bin/).
  struct Setup {
    platform::FileSystem* fs = nullptr;  // must outlive the tour
    std::string resourceRoot;
    bool voiceCaptureEnabled = false;
  };

  // The catalog over `setup`, its destination rules asking `destination`
  // (which may run on any thread) through one memo.
  FeatureTour(const Setup& setup, DestinationRead destination);
  // A tour over given cards, without a memo: every rule is asked directly.
  explicit FeatureTour(std::vector<FeatureTourStep> steps);

  // The applicable cards, in catalog order.
  std::vector<FeatureTourStep> orderedSteps() const;
  const std::vector<FeatureTourStep>& steps() const { return steps_; }

  // A rule that answers whether <resourceRoot>/bin/<name> exists when asked.
  static std::function<bool()> cliPresent(const Setup& setup, std::string name);
  // The block both troubleshooting cards share.
  static FeatureTourBlock outboxBlock();
  // The import and reshape card: its blocks for the scripts present now;
  // it applies while `obsidian` answers true and one of them exists.
  static FeatureTourStep importReshapeStep(const Setup& setup, std::function<bool()> obsidian);

 private:
  class DestinationMemo;

  static std::vector<FeatureTourStep> catalog(const Setup& setup,
                                              std::shared_ptr<DestinationMemo> memo);

  std::vector<FeatureTourStep> steps_;
  std::shared_ptr<DestinationMemo> memo_;
};

}  // namespace klovi::app
