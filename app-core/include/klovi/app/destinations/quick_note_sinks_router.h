// app::QuickNoteSinksRouter: the door through which the quick-note
// delivery reaches Apple Notes and Notion. It re-reads the quick-note
// destination on every call (its four factories are called afresh each
// time, so settings and flags changed meanwhile take effect) and hands the
// note to a sink of the right kind. QuickNoteAppleNotesRouting is the
// interface it implements, with defaults for routers that have no Notion
// or file support (scripted doubles).
//
// Threading: the factories must be callable from any thread; every
// operation blocks as its sink does (quick_note_sinks.h).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/destinations/quick_note_routing_wording.h"
#include "klovi/app/destinations/quick_note_sinks.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

struct QuickNoteAppleNotesResult {
  enum class Kind { appended, failed };
  Kind kind = Kind::failed;
  std::string noteTitle;  // appended: the container note's or page's title
  std::string message;    // failed: the delivery error's message
  std::optional<std::string> chainArtifactId;

  static QuickNoteAppleNotesResult appended(std::string title, std::optional<std::string> chain) {
    return {Kind::appended, std::move(title), "", std::move(chain)};
  }
  static QuickNoteAppleNotesResult failed(std::string message,
                                          std::optional<std::string> chain = std::nullopt) {
    return {Kind::failed, "", std::move(message), std::move(chain)};
  }
  friend bool operator==(const QuickNoteAppleNotesResult&,
                         const QuickNoteAppleNotesResult&) = default;
};

class QuickNoteAppleNotesRouting {
 public:
  virtual ~QuickNoteAppleNotesRouting() = default;
  virtual QuickNoteDestinationKind destinationKind() const = 0;
  virtual QuickNoteAppleNotesResult deliver(std::string_view entryMarkdown,
                                            QuickNoteInstant capturedAt) const = 0;
  virtual bool supersede(std::string_view chainArtifactId) const = 0;
  // Default: failed, "quick notes can't go to Notion in this version".
  virtual QuickNoteAppleNotesResult deliverToNotion(std::string_view entryMarkdown,
                                                    QuickNoteInstant capturedAt) const;
  // Default: none.
  virtual std::optional<std::string> fileConnector() const;
};

class QuickNoteSinksRouter final : public QuickNoteAppleNotesRouting {
 public:
  struct Factories {
    // The destination profile loader's environment.
    std::function<std::map<std::string, std::string>()> loaderEnv;
    std::function<NotesQuickNoteSink()> sink;
    std::function<std::optional<NotionQuickNoteSink>()> notionSink;  // none: no Notion here
    std::function<bool()> notionEnabled;
  };

  // `defaults` (may be null: the Notion flag counts as off for summaries)
  // and the seams of `sys` must outlive the router.
  QuickNoteSinksRouter(Factories factories, const platform::Services& sys, UserDefaults* defaults);

  // What the application's router is made of; every reference must
  // outlive the router.
  struct Live {
    std::string home;
    std::string configEnvPath;
    std::string stateDir;
    std::map<std::string, std::string> processEnv;
    // The application's Notes automation (klovi-notes-helper behind it) and
    // the gate that asks whether Klovi may drive Notes.
    std::shared_ptr<delivery::NotesAutomation> notes;
    std::function<NotesAutomationGate()> gate;
    // The application's Notion objects and its one rate gate; null: no
    // Notion quick notes.
    const AppDeliveryConnectors::NotionServices* notion = nullptr;
    delivery::NotionRateGate* rateGate = nullptr;
    // The Notion destination flag ("klovi.flag.notionDestination"; unset is
    // off) and the summaries' flag.
    UserDefaults* defaults = nullptr;
    library::RefusalLog* refusals = nullptr;
  };
  // The application's router: the loader environment of the home and
  // settings file, the Notes sink on the state folder over `notes`, the
  // Notion sink over the live connection of the profile's credential
  // reference, the Notion flag read from the user defaults at every call;
  // days in the system's time zone; random UUIDs from `sys.random`.
  static QuickNoteSinksRouter live(Live parts, const platform::Services& sys);

  // The resolution's kind (quick_note_routing_wording.h).
  QuickNoteDestinationKind destinationKind() const override;
  // To the quick-note profile when it is an Apple Notes one; else failed,
  // "the Apple Notes quick-note destination is no longer configured".
  QuickNoteAppleNotesResult deliver(std::string_view entryMarkdown,
                                    QuickNoteInstant capturedAt) const override;
  // False for an empty id; else whether the chain was acknowledged as
  // superseded through the Notes sink's router.
  bool supersede(std::string_view chainArtifactId) const override;
  // To the quick-note profile while Notion is on and it is a Notion one;
  // else failed, "quick notes no longer go to Notion".
  QuickNoteAppleNotesResult deliverToNotion(std::string_view entryMarkdown,
                                            QuickNoteInstant capturedAt) const override;
  // The connector name of a file-family quick-note profile; none otherwise
  // or when the store no longer loads or lacks it.
  std::optional<std::string> fileConnector() const override;

 private:
  // The quick-note profile when its connector is `type`; none when the
  // store does not load, there is no route or the profile differs.
  std::optional<delivery::DestinationProfile> quickNoteProfile(delivery::ConnectorType type) const;

  Factories factories_;
  const platform::Services* sys_;
  UserDefaults* defaults_;
};

}  // namespace klovi::app
