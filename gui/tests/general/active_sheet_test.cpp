// The main window's one sheet as a value: its id and when two are the same
// sheet.
#include "klovi/gui/general/active_sheet.h"

#include <gtest/gtest.h>

#include <string>

#include "klovi/app/history/transcribe_log_subject.h"

namespace klovi::gui::general {
namespace {

// Checks a sheet's id against a table of expected strings, then checks equality between sheets
// built by separate calls, with two recordings telling the log sheets apart.
TEST(ActiveSheetTest, EachSheetHasItsIdAndLogSheetsDifferByTheirRecording) {
  klovi::app::TranscribeLogSubject weekly;
  weekly.title = "Weekly";
  weekly.marker = "TRANSCRIPT_PENDING_1_1";
  // Copied from weekly, so the two subjects differ only in the title and marker set below.
  klovi::app::TranscribeLogSubject retro = weekly;
  retro.title = "Retro";
  retro.marker = "TRANSCRIPT_PENDING_2_2";
  const struct {
    ActiveSheet sheet;
    std::string id;
  } cases[] = {
      {ActiveSheet::log(), "log:tail"},  {ActiveSheet::log(weekly), "log:" + weekly.id()},
      {ActiveSheet::tour, "tour"},       {ActiveSheet::feedback, "feedback"},
      {ActiveSheet::history, "history"}, {ActiveSheet::destinationSwitch, "destinationSwitch"},
  };
  // The expected log id is built from the subject's own id(), so this pins the "log:" prefix and
  // not the subject's format.
  for (const auto& c : cases) EXPECT_EQ(c.sheet.id(), c.id);

  // Each side is a fresh value, so equality has to come from content, not from object identity.
  EXPECT_EQ(ActiveSheet::log(), ActiveSheet::log());
  EXPECT_EQ(ActiveSheet::log(weekly), ActiveSheet::log(weekly));
  EXPECT_NE(ActiveSheet::log(weekly), ActiveSheet::log(retro));
  EXPECT_NE(ActiveSheet::log(weekly).id(), ActiveSheet::log(retro).id());
  // A log sheet with a recording also differs from the one without, whose id is "log:tail".
  EXPECT_NE(ActiveSheet::log(weekly), ActiveSheet::log());
  EXPECT_NE(ActiveSheet::tour, ActiveSheet::history);
}

}  // namespace
}  // namespace klovi::gui::general
