/*
 * Draws the usage statistics card from a UsageStatsModel: headline figures, talk ratio, rhythm
 * lines and feature usage, or a single line when there are no notes. The model is started when the
 * card is shown and stops watching when it is hidden; a return of the application to the
 * foreground reloads it if the card is visible. On a model change rebuild() discards the section
 * and makes a new one from the current values. The static helpers turn figures into text without
 * touching widgets.
 */
#include "klovi/gui/general/usage_stats_card.h"

#include <fmt/format.h>

#include <QDate>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/platform/calendar.h"

namespace klovi::gui::general {
namespace {

using klovi::app::FeatureUsageSummary;
using klovi::app::UsageStats;

QLabel* textLabel(const std::string& text, double scale, bool secondary, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  // Qt guesses at rich text by default; plain text shows angle brackets as they are.
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
  label->setAccessibleName(label->text());
  return label;
}

// One big figure: the value, its label and an optional sub-line, read by
// assistive technologies as one element.
QWidget* bigStat(const std::string& value, const std::string& label,
                 const std::optional<std::string>& sub, QWidget* parent) {
  auto* stat = new QWidget(parent);
  auto* lines = new QVBoxLayout(stat);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  QLabel* figure = textLabel(value, 1.35, false, stat);
  QFont semibold = figure->font();
  semibold.setWeight(QFont::DemiBold);
  figure->setFont(semibold);
  lines->addWidget(figure);
  lines->addWidget(textLabel(label, 0.85, true, stat));
  if (sub) lines->addWidget(textLabel(*sub, 0.78, true, stat));
  lines->addStretch(1);
  std::string spoken = value + " " + label;
  if (sub) spoken += ", " + *sub;
  stat->setAccessibleName(QString::fromStdString(spoken));
  // Has to run after the last label is added. The holder speaks the whole figure, as in "12 notes,
  // 3 this week", and the empty names keep shownTexts() from listing its parts again.
  for (QLabel* line : stat->findChildren<QLabel*>()) line->setAccessibleName(QString());
  return stat;
}

QWidget* detailColumn(const std::vector<std::string>& lines, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  for (const std::string& line : lines) {
    QLabel* detail = textLabel(line, 0.85, true, column);
    detail->setWordWrap(true);
    layout->addWidget(detail);
  }
  return column;
}

std::string plural(std::int64_t count, const char* word) {
  return fmt::format("{} {}{}", count, word, count == 1 ? "" : "s");
}

double nowOf(platform::Clock& clock) {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

std::optional<platform::DateComponents> fieldsOf(double when, const platform::TimeZone& zone) {
  // Checked before the cast, because converting a non-finite or far too large double to an integer
  // count is undefined. 9e9 seconds reach about 285 years to each side of the epoch.
  if (!std::isfinite(when) || std::fabs(when) > 9e9) return std::nullopt;
  const platform::Instant instant(
      std::chrono::duration_cast<platform::Instant::duration>(std::chrono::duration<double>(when)));
  auto fields = platform::dateComponents(instant, zone);
  if (!fields) return std::nullopt;
  return *fields;
}

}  // namespace

std::string UsageStatsCard::durationShort(double seconds) {
  // Rounds first and picks the unit after, so 59.6 becomes "1m" and not "60s". Whole minutes are
  // then rounded down: 119 gives "1m" and 3725 gives "1h 2m". Negative and non-finite input reads
  // as "0s".
  const long long s = std::isfinite(seconds) ? std::max(0LL, std::llround(seconds)) : 0;
  if (s >= 3600) return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
  if (s < 60) return fmt::format("{}s", s);
  return fmt::format("{}m", s / 60);
}

std::string UsageStatsCard::wordsShort(long long words) {
  if (words <= 999) return std::to_string(words);
  const double thousands = static_cast<double>(words) / 1000;
  // The rounded tenth picks the format: 9960 is 9.96 thousand, which rounds to 10.0 and gives
  // "10k", where one decimal would print "10.0k". 1234 gives "1.2k" and 12600 gives "13k".
  const double tenth = std::round(thousands * 10) / 10;
  if (tenth >= 10) return fmt::format("{}k", std::llround(tenth));
  return fmt::format("{:.1f}k", thousands);
}

std::string UsageStatsCard::talkRatioLine(double ratio) {
  // The ratio is a fraction of one: 0.42 gives 42%.
  return fmt::format("You spoke {}% of the time", std::llround(ratio * 100));
}

std::string UsageStatsCard::weekdayName(int weekday, const QLocale& locale) {
  // The input counts from Sunday as 1 to Saturday as 7, so 1 maps to Qt's 7 and 2 to Qt's 1,
  // Monday. Outside that range the name is empty.
  if (weekday < 1 || weekday > 7) return {};
  // Qt counts from Monday (1) to Sunday (7).
  const int qtDay = weekday == 1 ? 7 : weekday - 1;
  return locale.dayName(qtDay, QLocale::LongFormat).toStdString();
}

std::string UsageStatsCard::monthDay(double when, double now, const platform::TimeZone& zone,
                                     const QLocale& locale) {
  const auto date = fieldsOf(when, zone);
  if (!date) return {};
  const auto present = fieldsOf(now, zone);
  const QDate day(date->year, date->month, date->day);
  // The year is left out only when it is known to be the current one in this zone; if now cannot
  // be split into fields, the year is shown.
  const bool thisYear = present && present->year == date->year;
  return locale.toString(day, thisYear ? QStringLiteral("MMM d") : QStringLiteral("MMM d, yyyy"))
      .toStdString();
}

// Joins the counts above zero: three meetings with two ok and one retry give "3 meetings (2 ok) ·
// 1 retry". With none of the four above zero it returns no value, so the caller adds no blank
// line.
std::optional<std::string> UsageStatsCard::featureUsageLine(const FeatureUsageSummary& u) {
  std::vector<std::string> parts;
  if (u.meetings >= 1)
    parts.push_back(plural(u.meetings, "meeting") + fmt::format(" ({} ok)", u.meetingsOk));
  if (u.quickNotes > 0) parts.push_back(plural(u.quickNotes, "quick note"));
  if (u.imports > 0) parts.push_back(plural(u.imports, "import"));
  if (u.retries > 0)
    parts.push_back(fmt::format("{} retr{}", u.retries, u.retries == 1 ? "y" : "ies"));
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

std::string UsageStatsCard::destinationSummary(const std::map<std::string, std::int64_t>& kinds) {
  static const std::map<std::string, std::string> kNames = {{"obsidian", "Obsidian"},
                                                            {"markdown_folder", "Markdown folder"},
                                                            {"apple_notes", "Apple Notes"},
                                                            {"notion", "Notion"}};
  std::vector<std::string> names;
  for (const auto& [kind, count] : kinds) {
    // A kind without a display name is skipped, so the summary can be empty even when the map is
    // not.
    if (const auto name = kNames.find(kind); name != kNames.end()) names.push_back(name->second);
  }
  // The map is ordered by key; the list goes by the shown names.
  std::sort(names.begin(), names.end());
  return fmt::format("{}", fmt::join(names, ", "));
}

std::vector<std::string> UsageStatsCard::rhythmLines(const UsageStats& s, double now,
                                                     const platform::TimeZone& zone,
                                                     const QLocale& locale) {
  // Each line appears when its own figure is there, so the list may stay empty, and rebuild() then
  // leaves the row out.
  std::vector<std::string> lines;
  if (s.avgSeconds > 0)
    lines.push_back("Avg session " + durationShort(s.avgSeconds) + " \u00b7 Longest " +
                    durationShort(s.longestSeconds));
  if (s.busiestWeekday)
    lines.push_back("Busiest on " + weekdayName(*s.busiestWeekday, locale) + "s");
  if (s.currentStreak >= 1) {
    std::string streak = fmt::format("{}-day streak", s.currentStreak);
    // The best is mentioned only when it beats the current run: "3-day streak (best 7)".
    if (s.currentStreak < s.bestStreak) streak += fmt::format(" (best {})", s.bestStreak);
    lines.push_back(std::move(streak));
  }
  if (s.since) lines.push_back("Capturing since " + monthDay(*s.since, now, zone, locale));
  return lines;
}

std::vector<std::string> UsageStatsCard::usageLines(const FeatureUsageSummary& u) {
  std::vector<std::string> lines;
  if (auto line = featureUsageLine(u)) lines.push_back(std::move(*line));
  if (u.structuredTotal >= 1)
    lines.push_back(
        fmt::format("Structured notes landed on {} of {} runs", u.structuredOk, u.structuredTotal));
  if (const std::string summary = destinationSummary(u.destinationKinds); !summary.empty()) {
    // The plural follows the summed counts, not the number of names: two of kind obsidian give
    // "Destinations: Obsidian".
    std::int64_t count = 0;
    for (const auto& [kind, n] : u.destinationKinds) count += n;
    lines.push_back(std::string("Destination") + (count == 1 ? "" : "s") + ": " + summary);
  }
  if (u.onboardingCompleted) lines.push_back("Setup complete");
  return lines;
}

UsageStatsCard::UsageStatsCard(UsageStatsModel::Parts parts, QWidget* parent)
    : QWidget(parent), model_(new UsageStatsModel(std::move(parts), this)) {
  setAccessibleName(QString::fromUtf8(kTitle));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  // Given more height than it needs, the card keeps to its rows.
  column_->addStretch(1);
  connect(model_, &UsageStatsModel::changed, this, &UsageStatsCard::rebuild);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    // A hidden card skips the reload, since showing it starts the model anyway.
    if (s == Qt::ApplicationActive && isVisible()) model_->reload();
  });
  // Gives the card its content before the model first reports a change.
  rebuild();
}

std::function<QWidget*(QWidget*)> UsageStatsCard::factory(UsageStatsModel::Parts parts) {
  // The parts are captured by value and copied into each card, so the factory can be called more
  // than once, and each card has its own model.
  return [parts](QWidget* parent) -> QWidget* { return new UsageStatsCard(parts, parent); };
}

void UsageStatsCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->start();
}

void UsageStatsCard::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->stopWatching();
}

void UsageStatsCard::rebuild() {
  // Takes the old section out of column_ as well, along with its child widgets, so pointers into
  // it are invalid from here on.
  delete section_;
  auto* section =
      new kit::SettingsSection(kit::SettingsSectionOptions{.title = QString::fromUtf8(kTitle),
                                                           .info = std::nullopt,
                                                           .trailing = nullptr,
                                                           .presenter = nullptr},
                               this);
  section_ = section;
  kit::SettingsCard* card = section->card();
  const UsageStats& s = model_->stats();
  const FeatureUsageSummary& u = model_->featureUsage();
  // Without notes the feature usage stays out as well, even if it has counts.
  if (s.noteCount == 0) {
    auto* row = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
    row->addItem(textLabel(kEmpty, 0.85, true, row));
    row->addSpace();
    card->addRow(row);
  } else {
    auto* headline = new kit::SettingsRowShell(Qt::AlignTop, kit::RowHeight::Triple);
    headline->addItem(
        bigStat(std::to_string(s.noteCount), "notes",
                s.notesThisWeek >= 1 ? std::optional(fmt::format("{} this week", s.notesThisWeek))
                                     : std::nullopt,
                headline),
        1);
    headline->addItem(bigStat(durationShort(s.totalSeconds), "captured", std::nullopt, headline),
                      1);
    headline->addItem(bigStat(wordsShort(s.totalWords), "words", std::nullopt, headline), 1);
    card->addRow(headline);
    if (s.talkRatioMe) {
      // Each optional block adds the rule above itself, so a block that is left out leaves no
      // stray rule and the card does not end in one.
      card->addRule();
      auto* row = new kit::SettingsRowShell(Qt::AlignVCenter, kit::RowHeight::Single);
      row->addItem(textLabel(talkRatioLine(*s.talkRatioMe), 0.95, false, row));
      row->addSpace();
      card->addRow(row);
    }
    const UsageStatsModel::Parts& parts = model_->parts();
    const auto rhythm = rhythmLines(s, nowOf(parts.clock), parts.zone, locale());
    if (!rhythm.empty()) {
      card->addRule();
      auto* row = new kit::SettingsRowShell(Qt::AlignTop, kit::RowHeight::Double);
      // The lines wrap within the row's width, not their first width.
      row->addItem(detailColumn(rhythm, row), 1);
      card->addRow(row);
    }
    const bool hasUsage = u.meetings > 0 || u.quickNotes > 0 || u.imports > 0 || u.retries > 0 ||
                          !u.destinationKinds.empty() || u.onboardingCompleted;
    if (hasUsage) {
      card->addRule();
      auto* row = new kit::SettingsRowShell(Qt::AlignTop, kit::RowHeight::Double);
      row->addItem(detailColumn(usageLines(u), row), 1);
      card->addRow(row);
    }
  }
  // Index 0 keeps the section above the stretch that the constructor added.
  column_->insertWidget(0, section);
}

QStringList UsageStatsCard::shownTexts() const {
  QStringList texts;
  if (section_ == nullptr) return texts;
  for (QWidget* w : section_->findChildren<QWidget*>()) {
    // Visibility is tested relative to the section, so the texts are listed even while the card
    // itself is not on screen.
    if (!w->isVisibleTo(section_) || w->accessibleName().isEmpty()) continue;
    // A label inside a big figure is read with its figure.
    texts << w->accessibleName();
  }
  return texts;
}

}  // namespace klovi::gui::general
