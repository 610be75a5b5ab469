// app::ResummarizeTarget: the two ends of a re-summarize: the delivered note
// whose summary is replaced (a Markdown file, an Apple Notes note or a
// Notion page) and where the new summary's transcript comes from (the
// recording's audio, or the saved artifact of an import); and the key under
// which the note is claimed while it is being rewritten.
//
// Threading: plain values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace klovi::app {

// A note delivered to Apple Notes. Texts trimmed by whoever builds it.
struct AppleNotesResummarizeTarget {
  std::string artifactId;  // the delivered note artifact
  std::string profileId;   // the destination profile it went through
  std::string noteId;      // x-coredata://<uuid>/ICNote/<n>

  friend bool operator==(const AppleNotesResummarizeTarget&,
                         const AppleNotesResummarizeTarget&) = default;
};

// A page delivered to Notion.
struct NotionResummarizeTarget {
  std::string artifactId;
  std::string profileId;
  std::string pageId;  // canonical 8-4-4-4-12 form

  friend bool operator==(const NotionResummarizeTarget&, const NotionResummarizeTarget&) = default;
};

struct ResummarizeTarget {
  static constexpr std::string_view kAppleNotesKeyPrefix = "apple-notes:";
  static constexpr std::string_view kNotionKeyPrefix = "notion:";

  // The delivered Markdown note, wherever it lies now.
  struct File {
    std::string path;

    friend bool operator==(const File&, const File&) = default;
  };
  using Note = std::variant<File, AppleNotesResummarizeTarget, NotionResummarizeTarget>;

  // A recording: its transcript is <audio>.transcript.json beside it.
  struct Recording {
    std::string audio;

    friend bool operator==(const Recording&, const Recording&) = default;
  };
  // An import: the saved note artifact holds the transcript.
  struct ImportArtifact {
    std::string id;

    friend bool operator==(const ImportArtifact&, const ImportArtifact&) = default;
  };
  using Source = std::variant<Recording, ImportArtifact>;

  Note note;
  Source source;

  // What the note is claimed under: a file's path exactly as stored (the
  // guard standardizes it); "apple-notes:<profileId>/<artifactId>" or
  // "notion:<profileId>/<artifactId>", so one delivered artifact in one
  // profile is one key whichever note or page holds it now. The source
  // takes no part.
  std::string lockKey() const;

  friend bool operator==(const ResummarizeTarget&, const ResummarizeTarget&) = default;
};

}  // namespace klovi::app
