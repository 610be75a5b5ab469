// app::ImportFiles: which dropped or picked files the application imports
// and as what, the drop target's texts and look, and the open panel's
// per-item question. Everything here is a pure function of its inputs and of
// the file system (read through the platform seam).
//
// Threading: pure functions; call from any thread.
#pragma once

#include <QStringList>
#include <QUrl>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/library/history_vocabulary.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

// What a file is imported as.
enum class ImportFileKind { audio, transcript };

// "audio" / "transcript"; any other text gives none.
std::optional<ImportFileKind> parseImportFileKind(std::string_view raw);
std::string_view rawValue(ImportFileKind kind);
// The library source of the row an import of this kind leaves.
library::HistorySource historySource(ImportFileKind kind);

// The drop target's look, from its three inputs.
enum class ImportTargetState { rest, armed, targeted, refused };

class ImportFiles {
 public:
  ImportFiles() = delete;

  static constexpr std::array<std::string_view, 8> kAudioExtensions = {
      "m4a", "mp3", "wav", "aac", "m4b", "caf", "aiff", "flac"};
  static constexpr std::array<std::string_view, 5> kTranscriptExtensions = {"txt", "md", "vtt",
                                                                            "srt", "json"};
  static constexpr std::string_view kCaption = "Drag audio file or transcript to import";
  static constexpr std::string_view kRefusalLine = "Klovi can't import this file.";
  // Seconds the window's drop handler gives the loading of a drop.
  static constexpr double kDropLoadTimeout = 10;

  struct Accepted {
    std::string path;
    ImportFileKind kind;
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  struct Classified {
    std::vector<Accepted> accepted;  // in order of first appearance
    int refused = 0;
    friend bool operator==(const Classified&, const Classified&) = default;
  };

  using IsRegularFile = std::function<bool(const std::string& path)>;

  // The kind of the path's last extension (case ignored; the audio list is
  // consulted first), or none.
  static std::optional<ImportFileKind> kind(std::string_view path);

  // Whether stat (links followed) on `path` succeeds and shows a regular
  // file; false on any failure.
  static bool isRegularFile(platform::FileSystem& fs, const std::string& path);

  // Sorts `urls` into accepted files and a refused count: a URL that is not
  // a local file, has no importable extension or fails `isRegularFile` is
  // refused; a path already accepted in this call is dropped silently.
  static Classified classify(const std::vector<QUrl>& urls, const IsRegularFile& isRegularFile);

  // The MIME types of the importable extensions (audio first, then
  // transcripts), without duplicates; extensions the MIME database does not
  // know are left out.
  static QStringList contentTypes();

  // The open panel's per-item question: a folder (links resolved) is always
  // enabled, so the user can walk into it (Linux has no packages); anything
  // else needs a kind and a regular file. A URL that is not a local file is
  // not enabled.
  static bool pickerEnables(platform::FileSystem& fs, const QUrl& url,
                            const IsRegularFile& isRegularFile);
};

// overTarget gives targeted; else windowDrag armed; else refusalShowing
// refused; else rest.
ImportTargetState resolveImportTargetState(bool windowDrag, bool overTarget, bool refusalShowing);
// ImportFiles::kRefusalLine for refused, else ImportFiles::kCaption.
std::string_view text(ImportTargetState state);
// The glyph's symbol name for gui/: "nosign" for refused, else
// "tray.and.arrow.down".
std::string_view glyph(ImportTargetState state);

}  // namespace klovi::app
