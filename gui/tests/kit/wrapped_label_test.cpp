// The kit's wrapped label and its measure answer a plain QLabel's sizes,
// for a text they measure on a document of their own as for any other,
// also after its text, font, margins or minimum change.
#include "kit/wrapped_label.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLabel>
#include <functional>
#include <vector>

#include "kit/label_measure.h"

namespace klovi::gui::kit {
namespace {

// As the reading pane's paragraphs are made.
void asParagraph(QLabel& label, const QString& text) {
  // Takes a QLabel so that the wrapped and the plain label get the very same calls. QLabel's
  // setters are not virtual, so a change made through this reference runs QLabel's own code, and
  // WrappedLabel has to notice it by other means.
  label.setTextFormat(Qt::RichText);
  label.setWordWrap(true);
  label.setTextInteractionFlags(Qt::TextSelectableByMouse);
  label.setAlignment(Qt::AlignLeading | Qt::AlignTop);
  label.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  label.setText(text);
}

QString paragraph(const QString& html) {
  // The line height belongs to the rich text block, so the label's height can't be had from font
  // metrics and a line count alone.
  return QStringLiteral("<div style=\"line-height:154%\">") + html + QStringLiteral("</div>");
}

TEST(WrappedLabelTest, ItsSizesAreAPlainLabelsAfterEveryChange) {
  const QString first = paragraph(QStringLiteral("Buy oat milk and coffee"));
  WrappedLabel wrapped;
  QLabel plain;
  asParagraph(wrapped, first);
  asParagraph(plain, first);
  struct Change {
    const char* name;
    std::function<void(QLabel&)> apply;
  };
  // The changes pile up on one pair of labels, so their order matters: "centred" is still measured
  // with the larger font, the margins and the minimum width. A size kept from an earlier step and
  // not dropped shows up as a difference.
  const std::vector<Change> changes = {
      {"as made", [](QLabel&) {}},
      {"longer text with a break",
       [](QLabel& l) {
         // The break forces a second line at any width, and the escaped sign takes the room of one
         // character, not five.
         l.setText(paragraph(QStringLiteral(
             "note 42 about the quarterly plan and its owners, who meet on Thursdays<br>and "
             "the second line of it, &amp; an escaped sign")));
       }},
      {"a word wider than the narrow widths",
       [](QLabel& l) {
         l.setText(paragraph(QStringLiteral("see /home/someone/notes/2027-01-quarterly.md now")));
       }},
      {"larger font",
       [](QLabel& l) {
         // Scaled from the label's present size, so the font grows whatever the desktop's default
         // is. This needs a font sized in points: for one set in pixels pointSizeF() is -1.
         QFont f = l.font();
         f.setPointSizeF(f.pointSizeF() * 1.6);
         l.setFont(f);
       }},
      {"margins", [](QLabel& l) { l.setContentsMargins(12, 3, 30, 5); }},
      // QLabel keeps the hints it worked out across a new minimum until
      // its text changes.
      {"a minimum width",
       [](QLabel& l) {
         l.setMinimumWidth(90);
         l.setText(paragraph(QStringLiteral("a note kept at least as wide as its minimum")));
       }},
      {"centred", [](QLabel& l) { l.setAlignment(Qt::AlignCenter); }},
      {"not wrapped", [](QLabel& l) { l.setWordWrap(false); }},
      {"wrapped again, plain text",
       [](QLabel& l) {
         // As plain text the tags are ordinary characters and take up width, where rich text would
         // make them bold type.
         l.setWordWrap(true);
         l.setTextFormat(Qt::PlainText);
         l.setText(QStringLiteral("a plain <b>caption</b> that wraps at the narrow widths"));
       }},
      {"plain text that can be selected",
       [](QLabel& l) {
         l.setTextInteractionFlags(Qt::TextSelectableByMouse);
         l.setText(QStringLiteral("a plain caption <b>kept</b> as typed, selectable"));
       }},
      {"automatic format, rich",
       [](QLabel& l) {
         // With AutoText QLabel decides from the text itself, and the leading div tag makes it
         // rich. The measure has to come to the same decision.
         l.setTextFormat(Qt::AutoText);
         l.setText(paragraph(QStringLiteral("back to <i>rich</i> text")));
       }},
      {"empty", [](QLabel& l) { l.setText(QString()); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Both labels get the change before either is measured, so each comparison is between equal
    // states.
    change.apply(wrapped);
    change.apply(plain);
    EXPECT_EQ(wrapped.sizeHint(), plain.sizeHint());
    EXPECT_EQ(wrapped.minimumSizeHint(), plain.minimumSizeHint());
    // 130 and 60 come round again after 2000, so an answer remembered for one width and wrongly
    // given for another is caught.
    for (const int width : {0, 60, 130, 478, 492, 2000, 130, 60}) {
      EXPECT_EQ(wrapped.heightForWidth(width), plain.heightForWidth(width)) << width;
    }
  }
}

// A plain caption's heights, also for the widths below nothing a layout
// asks before it has given the label its room, and across width limits.
TEST(WrappedLabelTest, ItsHeightsBelowNothingAndWithinLimitsAreAPlainLabels) {
  const QString shortText = QStringLiteral("Summary \u00b7 Decisions");
  const QString longText = QStringLiteral(
      "Summary \u00b7 Decisions \u00b7 Action items \u00b7 Risks and open "
      "questions \u00b7 +4 more");
  WrappedLabel kept(shortText);
  QLabel plain(shortText);
  // The plain label takes over the other's font, so that the comparison doesn't depend on both
  // starting with the same one. Only the plain label is told to wrap; a WrappedLabel wraps without
  // being asked.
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
         // With limits of 90 and 300, the widths 60 and 400 asked below lie outside them on either
         // side.
         l.setMinimumWidth(90);
         l.setMaximumWidth(300);
       }},
      {"shorter text", [&](QLabel& l) { l.setText(shortText); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply(kept);
    change.apply(plain);
    // -6 is asked both between other widths and last, and each width but 400 comes twice, so
    // answers are compared in changing order as well as for the first time.
    for (const int width : {60, 140, 400, -6, 140, 60, -6}) {
      EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << width;
    }
  }
  // Equal heights alone would also hold if neither label wrapped. This makes sure that the narrow
  // width really takes more lines.
  EXPECT_GT(kept.heightForWidth(60), kept.heightForWidth(400));
}

// A plain text is shaped once and broken into lines for each width: the
// sizes are still a plain QLabel's, for texts that break, overflow, carry
// line feeds or run right to left, in every alignment and wrap, with
// margins, an indent, a frame or limits beside them.
TEST(WrappedLabelTest, APlainTextsSizesAreAPlainLabelsForEachTextAndSetting) {
  // None of these texts holds a tag, so the default automatic format treats them as plain. Between
  // them they cover ordinary wrapping, a long path, line feeds with an empty line, spaces at the
  // end, mixed writing directions, a mix of scripts and a single letter.
  const std::vector<QString> texts = {
      QStringLiteral("Record a meeting and the transcript and summary land in your notes. Klovi "
                     "never sends your audio anywhere."),
      QStringLiteral("Any folder, no Obsidian needed"),
      QStringLiteral("see /home/someone/notes/2027-01-quarterly-planning-and-owners.md now"),
      QStringLiteral("First line\nsecond line, longer than the first one\r\n\nafter a gap"),
      QStringLiteral("trailing spaces   "),
      QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd, a mixed line "
                     "\u05e9\u05dc\u05d5\u05dd"),
      QStringLiteral("\u65e5\u672c\u8a9e\u306e\u6587\u3068 Latin words \u00e9t\u00e9 "
                     "\u2014 Tom and Jerry"),
      QStringLiteral("x"),
  };
  struct Setting {
    const char* name;
    std::function<void(QLabel&)> apply;
  };
  // Unlike the changes in the tests above, these don't pile up: each setting is tried on a new
  // pair of labels for each text.
  const std::vector<Setting> settings = {
      {"wrapped", [](QLabel&) {}},
      {"not wrapped", [](QLabel& l) { l.setWordWrap(false); }},
      {"right and bottom", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignBottom); }},
      {"centred", [](QLabel& l) { l.setAlignment(Qt::AlignCenter); }},
      {"justified", [](QLabel& l) { l.setAlignment(Qt::AlignJustify | Qt::AlignTop); }},
      {"margin and contents margins",
       [](QLabel& l) {
         // The two kinds of margin add up. Across, 7 + 11 + 2 * 3 = 24 pixels are lost to the
         // text; down, 2 + 4 + 2 * 3 = 12.
         l.setMargin(3);
         l.setContentsMargins(7, 2, 11, 4);
       }},
      {"indent", [](QLabel& l) { l.setIndent(9); }},
      {"frame, no indent", [](QLabel& l) { l.setFrameStyle(QFrame::Box | QFrame::Plain); }},
      {"frame and margin",
       [](QLabel& l) {
         // With a frame and no indent set, QLabel works out an indent of its own from the width of
         // an "x" in the font, so a frame costs more room than its lines and margin.
         l.setFrameStyle(QFrame::Panel | QFrame::Sunken);
         l.setMargin(2);
       }},
      {"minimum width", [](QLabel& l) { l.setMinimumWidth(120); }},
      {"maximum width", [](QLabel& l) { l.setMaximumWidth(150); }},
      {"large bold font",
       [](QLabel& l) {
         QFont f = l.font();
         f.setPointSizeF(f.pointSizeF() * 1.8);
         f.setBold(true);
         l.setFont(f);
       }},
  };
  for (const Setting& setting : settings) {
    for (const QString& text : texts) {
      // Both traces are needed to tell which pair failed, since the same widths are asked for each
      // setting and text.
      SCOPED_TRACE(setting.name);
      SCOPED_TRACE(text.toStdString());
      WrappedLabel kept(text);
      QLabel plain(text);
      // Wrapping is turned on before the setting is applied, so that "not wrapped" can turn it off
      // again on both labels.
      plain.setWordWrap(true);
      setting.apply(kept);
      setting.apply(plain);
      EXPECT_EQ(kept.sizeHint(), plain.sizeHint());
      EXPECT_EQ(kept.minimumSizeHint(), plain.minimumSizeHint());
      // 0 and 1 leave hardly any room for a character, 2400 is wide enough for a text to stand on
      // few lines, and 80 is repeated after it to check that breaking the lines for one width
      // leaves nothing behind for the next.
      for (const int width : {0, 1, 37, 80, 133, 260, 599, 2400, 80}) {
        EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << width;
      }
    }
  }
}

// Texts QLabel lays out otherwise (tab stops, a mnemonic it hides, also
// once the buddy is gone) and a
// new text or font after the first measures are measured as it measures.
TEST(WrappedLabelTest, ItsPlainSizesFollowTabsMnemonicsAndEachNewTextOrFont) {
  // Declared before the labels that point to it, so it is destroyed after them.
  QLabel buddy;
  WrappedLabel kept;
  QLabel plain;
  plain.setWordWrap(true);
  struct Change {
    const char* name;
    std::function<void(QLabel&)> apply;
  };
  const std::vector<Change> changes = {
      {"text", [](QLabel& l) { l.setText(QStringLiteral("Choose where the notes go")); }},
      {"tabs", [](QLabel& l) { l.setText(QStringLiteral("Name\tValue\tand\tmore words here")); }},
      {"a buddy and its mnemonic",
       [&](QLabel& l) {
         // With a buddy set, QLabel hides the "&" and underlines the letter after it, so the text
         // becomes one character narrower. The buddy comes after the text here: the size has to
         // follow although the text itself stays the same.
         l.setText(QStringLiteral("&File name pattern for each new note"));
         l.setBuddy(&buddy);
       }},
      {"no buddy any more", [](QLabel& l) { l.setBuddy(nullptr); }},
      {"an '&' of the text", [](QLabel& l) { l.setText(QStringLiteral("Tom & Jerry & more")); }},
      {"smaller font",
       [](QLabel& l) {
         // The smaller font is set on a text already measured, so shaping kept from the old font
         // would give sizes that are too large.
         QFont f = l.font();
         f.setPointSizeF(f.pointSizeF() * 0.7);
         l.setFont(f);
       }},
      {"another text", [](QLabel& l) { l.setText(QStringLiteral("Shorter")); }},
  };
  // These changes pile up again, and the order counts: the buddy is taken away while the text with
  // the mnemonic is still set, so its "&" has to be measured as visible.
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply(kept);
    change.apply(plain);
    EXPECT_EQ(kept.sizeHint(), plain.sizeHint());
    EXPECT_EQ(kept.minimumSizeHint(), plain.minimumSizeHint());
    for (const int width : {40, 90, 300, 90}) {
      EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << width;
    }
  }
}

// The quick note's path line: one selectable line of a monospaced font, not
// wrapped, its text replaced by each elision.
TEST(LabelMeasureTest, APathLinesSizesAreAPlainLabelsForEachTextItShows) {
  QLabel path, plain;
  // The measure is tied to a plain QLabel, not a WrappedLabel, before that label has its font or
  // text. It has to follow what is set later.
  LabelMeasure measure(path);
  for (QLabel* l : {&path, &plain}) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.8);
    l->setFont(mono);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  // One label shows these texts in turn, longer and shorter, as when a path is elided anew. The
  // last has characters that a monospaced font may lack and that may then come from another font.
  for (const QString& text :
       {QStringLiteral("/home/someone/.local/share/klovi/quicknotes/2027-01.md"),
        QStringLiteral("/home/someone/.local/\u2026/quicknotes/2027-01.md"),
        QStringLiteral("\u2026"), QStringLiteral("/tmp/\u00e9t\u00e9 \u65e5\u672c/2027-01.md")}) {
    SCOPED_TRACE(text.toStdString());
    path.setText(text);
    plain.setText(text);
    // The measure has to accept this kind of label first; otherwise its sizes below would prove
    // nothing. heightForWidth() is left out because the line doesn't wrap.
    ASSERT_TRUE(measure.applies());
    EXPECT_EQ(measure.sizeHint(), plain.sizeHint());
    EXPECT_EQ(measure.minimumSizeHint(), plain.minimumSizeHint());
  }
}

}  // namespace
}  // namespace klovi::gui::kit
