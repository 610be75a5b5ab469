// app::FeedbackComposer: what the user typed into the feedback form turned
// into a mail draft to the support address (a subject, a body with an
// optional block of diagnostics, and the mailto: link the form opens), and
// the one-line status of the most recent recording for that block, read
// from the run records in the state folder.
//
// Threading: static functions that depend only on their arguments and the
// run records they read; any thread. recentRunStatus() blocks on the file
// system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/calendar.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class FeedbackComposer {
 public:
  FeedbackComposer() = delete;

  static constexpr std::string_view subject = "Klovi feedback";

  struct Diagnostics {
    std::optional<std::string> appVersion;
    std::optional<std::string> buildID;
    std::string osVersion;  // the operating system's name and version
    std::optional<std::string> recentRun;

    friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
  };

  struct Draft {
    std::string recipient;
    std::string subject;
    std::string body;
    std::optional<std::string> mailtoURL;  // none when no link can be formed

    friend bool operator==(const Draft&, const Draft&) = default;
  };

  // The draft of `message` (trimmed) to `recipient`, the support address
  // (a setting), with the diagnostics block below a "---" line when
  // `includeDiagnostics`.
  static Draft build(std::string_view recipient, std::string_view message, bool includeDiagnostics,
                     const Diagnostics& diagnostics);

  // "mailto:<recipient>?subject=<subject>&body=<body>", the body's line
  // breaks written as CR LF, and every byte of both outside ASCII letters,
  // digits and "-._~!$'()*,@" percent-encoded (uppercase hex). None when
  // `recipient` makes the text no valid URL.
  static std::optional<std::string> mailtoURL(std::string_view recipient, std::string_view subject,
                                              std::string_view body);

  // "completed OK (12 min ago)" or "failed (3 hr ago)" for the newest run
  // record in <stateDir>/runs (finished, else started time; a later file
  // name wins a tie); none when the folder cannot be listed, no record is
  // readable, or the newest one's status is neither ok nor failed.
  static std::optional<std::string> recentRunStatus(platform::FileSystem& fs,
                                                    const std::string& stateDir,
                                                    platform::Instant now);
};

}  // namespace klovi::app
