// The kit's wrapped label keeps its heights: the heights it answers are a
// plain wrapped QLabel's, also after its text, font, margins or width
// limits change, and for the widths below nothing a layout asks before it
// has given the label its room.
#include "kit/wrapped_label.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <functional>
#include <vector>

namespace klovi::gui::kit {
namespace {

TEST(WrappedLabelTest, ItsHeightsAreAPlainWrappedLabelsAfterEveryChange) {
  const QString shortText = QStringLiteral("Summary \u00b7 Decisions");
  const QString longText = QStringLiteral(
      "Summary \u00b7 Decisions \u00b7 Action items \u00b7 Risks and open "
      "questions \u00b7 +4 more");
  WrappedLabel kept(shortText);
  QLabel plain(shortText);
  plain.setFont(kept.font());
  plain.setWordWrap(true);
  struct Change {
    const char* name;
    std::function<void(QLabel&)> apply;
  };
  const std::vector<Change> changes = {
      {"as made", [](QLabel&) {}},
      {"longer text", [&](QLabel& l) { l.setText(longText); }},
      {"larger font",
       [](QLabel& l) {
         QFont f = l.font();
         f.setPointSizeF(f.pointSizeF() * 1.6);
         l.setFont(f);
       }},
      {"margins", [](QLabel& l) { l.setContentsMargins(12, 0, 30, 0); }},
      {"width limits",
       [](QLabel& l) {
         l.setMinimumWidth(90);
         l.setMaximumWidth(300);
       }},
      {"shorter text", [&](QLabel& l) { l.setText(shortText); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply(kept);
    change.apply(plain);
    for (const int width : {60, 140, 400, -6, 140, 60, -6}) {
      EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << width;
    }
  }
  EXPECT_GT(kept.heightForWidth(60), kept.heightForWidth(400));
}

}  // namespace
}  // namespace klovi::gui::kit
