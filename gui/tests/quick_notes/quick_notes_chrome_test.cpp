// The Quick notes window's building blocks on the offscreen platform: the
// state dot's marks and words, a rail row's first line and state, a path
// cut in the middle on one line, the reading body's paragraphs (and how tall a
// paragraph and the meta line stand once their texts change), a paragraph
// and a path painted as a plain label paints them, the glass
// look without a glass material (a backdrop draws nothing), the tool
// buttons drawn with the kept palette, the day headings and the meta line.
#include "klovi/gui/quick_notes/quick_notes_chrome.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "kit/kept_palette.h"
#include "klovi/gui/quick_notes/quick_notes_rail.h"
#include "klovi/gui/quick_notes/quick_notes_view.h"
#include "klovi/platform/calendar.h"

namespace klovi::gui::quick_notes {
namespace {

using State = QuickNoteStateDot::State;
using Wording = klovi::app::QuickNoteDestinationWording;

platform::Instant utc(int y, int mo, int d, int h, int mi) {
  return platform::instantFromComponents({y, mo, d, h, mi, 0}, platform::TimeZone::utc()).value();
}

TEST(QuickNoteStateDotTest, EachStateReadsAsItsPlaceOrItsTrouble) {
  struct Case {
    State state;
    const char* tooltip;
    const char* label;
  };
  const Case cases[] = {
      {State::sent(Wording::Kind::appleNotes), "Sent to Apple Notes", "Sent to Apple Notes"},
      {State::sent(Wording::Kind::vault), "Sent to your vault", "Sent to your vault"},
      {State::sent(Wording::Kind::folder), "Sent to your folder", "Sent to your folder"},
      {State::sent(Wording::Kind::notion), "Sent to Notion", "Sent to Notion"},
      {State::keptInKlovi(), "Kept in Klovi", "Kept in Klovi"},
      {State::textUnresolved(), "This note's text couldn't be matched in its month file",
       "Text unavailable"},
  };
  for (const Case& c : cases) {
    QuickNoteStateDot dot(c.state);
    EXPECT_EQ(dot.toolTip(), QString::fromUtf8(c.tooltip));
    EXPECT_EQ(dot.accessibleName(), QString::fromUtf8(c.label));
  }
}

// The largest difference of any channel of any pixel of two images of one
// size: the mark on a cleared image laid over the row rounds its blend
// apart from the mark blended in place, a level or two.
int farthest(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  }
  return most;
}

TEST(QuickNoteStateDotTest, AKeptMarkPaintsWhatTheMarkDrawnInPlacePaints) {
  // Every look, at places that fall within a device pixel and on a display
  // of twice the density, each painted twice (the second from the kept
  // image) and on a painter moved by a translation.
  const QPalette palette = QApplication::palette();
  const QFont font = QApplication::font();
  for (const State& state :
       {State::sent(Wording::Kind::folder), State::keptInKlovi(), State::textUnresolved()}) {
    for (const qreal ratio : {1.0, 2.0}) {
      for (const QPointF at : {QPointF(3, 4), QPointF(3.5, 4.25), QPointF(7.75, 2.5)}) {
        const auto paintInto = [&](bool kept, QPointF shift) {
          QImage image(QSize(40, 30) * ratio, QImage::Format_ARGB32_Premultiplied);
          image.setDevicePixelRatio(ratio);
          image.fill(Qt::white);
          QPainter p(&image);
          p.translate(shift);
          const QRectF box(at - shift, QSizeF(QuickNoteStateDot::kSize, QuickNoteStateDot::kSize));
          if (kept)
            QuickNoteStateDot::paint(p, box, state, palette, font);
          else
            QuickNoteStateDot::drawMark(p, box, state, palette, font);
          return image;
        };
        const QImage inPlace = paintInto(false, {});
        const std::string where = std::to_string(static_cast<int>(state.kind)) + " at " +
                                  std::to_string(at.x()) + "," + std::to_string(at.y()) + " x" +
                                  std::to_string(ratio);
        EXPECT_LE(farthest(paintInto(true, {}), inPlace), 2) << where;
        EXPECT_LE(farthest(paintInto(true, {}), inPlace), 2) << where << ", kept";
        EXPECT_LE(farthest(paintInto(true, QPointF(10, 5)), inPlace), 2) << where << ", translated";
      }
    }
  }
}

TEST(QuickNoteRailRowTest, TheFirstLineSkipsEmptyLinesAndTheDotFollowsWhereTheNoteWent) {
  struct Line {
    std::string text, first;
  };
  for (const Line& c : std::vector<Line>{
           {"\n\nHello\nWorld", "Hello"}, {"   \nNext", "   "}, {"\n\n", "\n\n"}, {"one", "one"}}) {
    EXPECT_EQ(QuickNoteRailRow::firstLine(c.text), c.first) << c.text;
  }
  voice::QuickNoteListItem withText;
  withText.text = voice::SharedText("an idea");
  voice::QuickNoteListItem without;
  EXPECT_EQ((QuickNoteRailRow{withText, std::nullopt}.state()), State::keptInKlovi());
  EXPECT_EQ((QuickNoteRailRow{without, std::nullopt}.state()), State::textUnresolved());
  EXPECT_EQ((QuickNoteRailRow{without, Wording::Kind::vault}.state()),
            State::sent(Wording::Kind::vault))
      << "a sent note shows where it went, text or not";
}

TEST(QuickNotesChromeTest, ALongPathKeepsItsStartAndEndOnOneLine) {
  const QString path = QStringLiteral(
      "/home/someone/.local/share/klovi/quicknotes/a/very/deep/folder/of/notes/2027-01.md");
  QuickNotesChrome::PathText text(path);
  text.resize(220, text.sizeHint().height());
  text.show();
  EXPECT_TRUE(text.text().contains(QChar(0x2026))) << text.text().toStdString();
  EXPECT_TRUE(text.text().startsWith(QStringLiteral("/home")));
  EXPECT_TRUE(text.text().endsWith(QStringLiteral("2027-01.md")));
  EXPECT_FALSE(text.wordWrap());
  EXPECT_EQ(text.accessibleName(), path);
  text.resize(2000, text.height());
  EXPECT_EQ(text.text(), path);
}

TEST(QuickNotesChromeTest, TheReadingBodyShowsParagraphsAndABlankTextAsOne) {
  struct Case {
    std::string text;
    std::vector<QString> paragraphs;
  };
  for (const Case& c : std::vector<Case>{
           {"First line\nsame paragraph\n\n  Second  ", {"First line\nsame paragraph", "Second"}},
           {"   ", {"   "}},
       }) {
    QuickNotesChrome::ReadingBody body;
    body.setText(c.text);
    EXPECT_EQ(body.paragraphs(), c.paragraphs) << c.text;
    for (QLabel* label : body.findChildren<QLabel*>()) {
      EXPECT_TRUE(label->wordWrap());
      EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    EXPECT_EQ(body.maximumWidth(), 540);
  }
  // Another note's text in the same body: its paragraphs alone.
  QuickNotesChrome::ReadingBody body;
  body.setText("one\n\ntwo\n\nthree");
  body.setText("only");
  EXPECT_EQ(body.paragraphs(), std::vector<QString>{QStringLiteral("only")});
}

// A wrapped label's height for a width, from a label that never measured
// anything before.
int freshHeight(const QLabel& shown, int width) {
  QLabel fresh;
  fresh.setTextFormat(shown.textFormat());
  fresh.setText(shown.text());
  fresh.setFont(shown.font());
  fresh.setWordWrap(shown.wordWrap());
  fresh.setAlignment(shown.alignment());
  fresh.setMargin(shown.margin());
  fresh.setIndent(shown.indent());
  fresh.setContentsMargins(shown.contentsMargins());
  return fresh.heightForWidth(width);
}

TEST(QuickNotesChromeTest, AParagraphAndTheMetaLineStandAsTallAsTheirTextAfterEveryChange) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* body = new QuickNotesChrome::ReadingBody(&window);
  QLabel* meta = QuickNotesChrome::metaText(QString(), &window);
  column->addWidget(body);
  column->addWidget(meta);
  window.resize(600, 400);
  window.show();
  const std::string longText =
      "a note long enough to wrap over several lines at the narrower widths of the reading "
      "column, and then some more words so that it takes a few lines even at the widest";
  struct Step {
    std::string text;
    QString meta;
    double pointSize;  // 0: the font as it is
  };
  const Step steps[] = {
      {longText,
       QStringLiteral("Mar 3, 2026 at 9:05 AM \u00b7 kept in Klovi \u00b7 170 characters"), 0},
      {"short", QStringLiteral("Mar 3 \u00b7 5 characters"), 0},
      {longText + "\nand a line of its own",
       QStringLiteral("a meta line that runs on and on "
                      "past the width of the narrowest column"),
       0},
      {longText, QStringLiteral("Mar 3, 2026 at 9:05 AM \u00b7 kept in Klovi"), 21},
  };
  for (const Step& step : steps) {
    body->setText(step.text);
    meta->setText(step.meta);
    QLabel* paragraph = body->findChild<QLabel*>(QStringLiteral("paragraph-0"));
    ASSERT_NE(paragraph, nullptr);
    if (step.pointSize > 0) {
      for (QLabel* label : {paragraph, meta}) {
        QFont bigger = label->font();
        bigger.setPointSizeF(step.pointSize);
        label->setFont(bigger);
      }
    }
    // Asked twice at each width, and again after the window laid out.
    for (int round = 0; round < 2; ++round) {
      for (const int width : {120, 300, 540, 120}) {
        for (QLabel* label : {paragraph, meta}) {
          EXPECT_EQ(label->heightForWidth(width), freshHeight(*label, width))
              << label->text().toStdString() << " at " << width;
        }
      }
      column->activate();
    }
  }
}

// The same text as a plain label draws it: the shown label's settings on
// a QLabel of its size, its selection too.
QImage plainlyDrawn(const QLabel& shown) {
  QLabel plain;
  plain.setTextFormat(shown.textFormat());
  plain.setText(shown.text());
  plain.setFont(shown.font());
  plain.setPalette(shown.palette());
  plain.setWordWrap(shown.wordWrap());
  plain.setAlignment(shown.alignment());
  plain.setTextInteractionFlags(shown.textInteractionFlags());
  plain.resize(shown.size());
  if (shown.hasSelectedText())
    plain.setSelection(shown.selectionStart(), shown.selectedText().size());
  return plain.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// A label as it stands in its window.
QImage drawn(QLabel& label) {
  return label.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(QuickNotesChromeTest, AParagraphAndAPathArePaintedAsAPlainLabelSelectedOrNot) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* body = new QuickNotesChrome::ReadingBody(&window);
  auto* path = new QuickNotesChrome::PathText(QString(), &window);
  column->addWidget(body);
  column->addWidget(path);
  window.resize(320, 300);
  window.show();
  auto* paragraph = body->findChild<QLabel*>(QStringLiteral("paragraph-0"));
  ASSERT_NE(paragraph, nullptr);
  struct Case {
    std::string note;
    const char* path;
    int width;
  };
  for (const Case& c : std::vector<Case>{
           {"Ask Dana whether the venue holds forty people, and book the shuttle once she answers",
            "/home/someone/.local/share/klovi/quicknotes/2027-01.md", 320},
           {"short", "/home/someone/.local/share/klovi/quicknotes/a/deep/folder/2027-02.md", 200},
           {"one line\nand its next, on a narrower column of the window", "/tmp/q.md", 180},
       }) {
    body->setText(c.note);
    path->setPath(QString::fromUtf8(c.path));
    window.resize(c.width, 300);
    window.layout()->activate();
    for (const bool selected : {false, true}) {
      for (QLabel* label : std::initializer_list<QLabel*>{paragraph, path}) {
        if (selected) label->setSelection(2, 3);
        EXPECT_EQ(drawn(*label), plainlyDrawn(*label))
            << c.note << " / " << label->text().toStdString() << " selected " << selected;
      }
    }
    // Drawn again after the selection goes: as plainly.
    for (QLabel* label : std::initializer_list<QLabel*>{paragraph, path}) {
      label->setSelection(0, 0);
      EXPECT_FALSE(label->hasSelectedText());
      EXPECT_EQ(drawn(*label), plainlyDrawn(*label)) << label->text().toStdString();
    }
  }
}

TEST(QuickNotesChromeTest, WithoutAGlassMaterialABackdropDrawsNothingAndASurfaceItsFill) {
  const auto drawn = [](QuickNotesChrome::GlassRole role) {
    QWidget host;
    host.resize(120, 40);
    auto* glass = new QuickNotesChrome::GlassFrame(role, 10, &host);
    glass->setGeometry(host.rect());
    return host.grab().toImage();
  };
  QWidget plain;
  plain.resize(120, 40);
  const QImage bare = plain.grab().toImage();
  EXPECT_EQ(drawn(QuickNotesChrome::GlassRole::backdrop), bare);
  EXPECT_NE(drawn(QuickNotesChrome::GlassRole::surface), bare);
}

TEST(QuickNotesChromeTest, ASurfaceOfTheSameSizeAndColoursLooksTheSameAndAnotherItsOwn) {
  // Each in a window of its own, as a window opened again or another
  // window's toolbar.
  const auto drawn = [](const QPalette& palette, int width) {
    // The window's own background alike in every case: only the glass's
    // colours differ.
    QWidget host;
    host.resize(width, 40);
    auto* glass = new QuickNotesChrome::GlassFrame(QuickNotesChrome::GlassRole::surface, 10, &host);
    glass->setPalette(palette);
    glass->setGeometry(host.rect());
    return host.grab().toImage();
  };
  QPalette light;
  light.setColor(QPalette::Window, QColor(236, 236, 236));
  light.setColor(QPalette::WindowText, Qt::black);
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(40, 40, 44));
  dark.setColor(QPalette::WindowText, Qt::white);
  const QImage first = drawn(light, 120);
  const QImage other = drawn(dark, 120);
  const QImage again = drawn(light, 120);
  const QImage wider = drawn(light, 160);
  EXPECT_EQ(again, first);
  EXPECT_NE(other, first) << "another palette draws its own fill and hairline";
  EXPECT_NE(wider.copy(0, 0, 120, 40), first) << "a wider surface has its corners further out";
}

TEST(QuickNotesChromeTest, AToolButtonLooksAsAPlainOneInEveryPaletteAndAfterAThemeChange) {
  // Each in a window of its own, as the toolbars of two windows.
  const auto drawn = [](QToolButton* button, const std::optional<QPalette>& palette, bool enabled) {
    QWidget host;
    host.resize(120, 40);
    button->setParent(&host);
    button->setText(QStringLiteral("Copy"));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(false);
    if (palette) button->setPalette(*palette);
    button->setGeometry(10, 6, 90, 28);
    button->setEnabled(enabled);
    return host.grab().toImage();
  };
  const auto alike = [&](const std::optional<QPalette>& palette, bool enabled = true) {
    const QImage kept = drawn(new QuickNotesChrome::ToolButton, palette, enabled);
    EXPECT_EQ(kept, drawn(new QToolButton, palette, enabled)) << "enabled " << enabled;
    return kept;
  };
  QPalette dark;
  dark.setColor(QPalette::Button, QColor(52, 52, 56));
  dark.setColor(QPalette::ButtonText, Qt::white);
  dark.setColor(QPalette::Window, QColor(40, 40, 44));
  const QImage before = alike(std::nullopt);
  EXPECT_EQ(alike(std::nullopt), before) << "drawn again from the kept panel";
  EXPECT_NE(alike(dark), before);
  EXPECT_NE(alike(std::nullopt, false), before) << "a disabled button looks disabled";
  EXPECT_NE(alike(dark, false), alike(dark));
  // A theme change reaches the buttons as a new palette of the application.
  const QPalette theme = QApplication::palette();
  QPalette changed = theme;
  changed.setColor(QPalette::Button, QColor(200, 120, 40));
  QApplication::setPalette(changed);
  const QImage after = alike(std::nullopt);
  QApplication::setPalette(theme);
  EXPECT_NE(after, before);
  EXPECT_EQ(alike(std::nullopt), before);

  // What keeps the panel: palettes of the same colours made apart are one.
  QPalette first = theme, second = theme;
  first.setColor(QPalette::Window, QColor(250, 250, 250));
  second.setColor(QPalette::Window, QColor(250, 250, 250));
  ASSERT_NE(first.cacheKey(), second.cacheKey());
  EXPECT_EQ(kit::keptPalette(first).cacheKey(), kit::keptPalette(second).cacheKey());
  EXPECT_EQ(kit::keptPalette(dark).color(QPalette::Button), QColor(52, 52, 56));
}

TEST(QuickNotesChromeTest, DayHeadingsAndTheMetaLineReadInTheUsersLocale) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const platform::TimeZone zone = platform::TimeZone::utc();
  const platform::Instant now = utc(2027, 1, 4, 10, 0);
  const auto section = [](platform::Instant at) {
    voice::QuickNoteListItem item;
    item.capturedAt = at;
    return voice::QuickNoteDaySection{"day", {item}};
  };
  EXPECT_EQ(QuickNotesRail::dayLabel(section(utc(2027, 1, 4, 0, 5)), now, zone, us), "Today");
  EXPECT_EQ(QuickNotesRail::dayLabel(section(utc(2027, 1, 3, 23, 55)), now, zone, us), "Yesterday");
  EXPECT_EQ(QuickNotesRail::dayLabel(section(utc(2026, 12, 14, 15, 5)), now, zone, us),
            "Mon, Dec 14");
  EXPECT_EQ(QuickNotesRail::dayLabel(voice::QuickNoteDaySection{"day", {}}, now, zone, us), "");
  EXPECT_EQ(QuickNotesRail::timeText(utc(2026, 12, 14, 15, 5), zone, us), "3:05 PM");

  voice::QuickNoteListItem note;
  note.capturedAt = utc(2026, 12, 14, 15, 5);
  note.textLength = 42;
  EXPECT_EQ(QuickNotesView::metaLine(note, Wording::Kind::appleNotes, zone, us),
            QString::fromUtf8("Dec 14, 2026 at 3:05 PM \u00b7 kept in Klovi \u00b7 sent to Apple "
                              "Notes \u00b7 42 characters"));
  note.textLength = 1;
  EXPECT_EQ(QuickNotesView::metaLine(note, std::nullopt, zone, us),
            QString::fromUtf8("Dec 14, 2026 at 3:05 PM \u00b7 kept in Klovi \u00b7 1 character"));
  note.textLength = 0;
  EXPECT_TRUE(QuickNotesView::metaLine(note, std::nullopt, zone, us).endsWith("0 characters"));
}

}  // namespace
}  // namespace klovi::gui::quick_notes
