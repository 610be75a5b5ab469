// general::UsageStatsCard: the settings section "Your Klovi" at the top of
// the General tab: the usage figures of its UsageStatsModel (which it owns)
// as a few friendly lines. With no notes, one line says the figures come
// after the first recording; else the headline (notes, time captured,
// words), the talk ratio, the rhythm (average and longest session, busiest
// weekday, streak, first capture) and the features and destinations in
// use, each block only when it has something to say, rules between them.
// It recomputes while shown: showing it starts the model (a computation and
// the ledger watched), hiding it stops the watching and keeps the figures,
// and the application becoming active again recomputes them.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/history/usage_stats.h"
#include "klovi/app/routes/feature_usage_summary.h"
#include "klovi/gui/general/usage_stats_model.h"

class QVBoxLayout;

namespace klovi::gui::general {

class UsageStatsCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Your Klovi";
  static constexpr const char* kEmpty = "Your stats will appear here after your first recording.";

  // The card over a model of its own made from `parts`.
  explicit UsageStatsCard(UsageStatsModel::Parts parts, QWidget* parent = nullptr);

  // Cards over models of their own made from `parts` each time.
  static std::function<QWidget*(QWidget* parent)> factory(UsageStatsModel::Parts parts);

  UsageStatsModel& model() { return *model_; }
  // The texts shown now, in reading order (a big figure as one text).
  QStringList shownTexts() const;

  // The formatting, as the card writes its figures.
  static std::string durationShort(double seconds);
  static std::string wordsShort(long long words);
  static std::string talkRatioLine(double ratio);
  // Weekday 1 is Sunday ... 7 Saturday, in `locale`'s names; empty outside.
  static std::string weekdayName(int weekday, const QLocale& locale);
  // "MMM d" for a date in the year of `now`, else "MMM d, yyyy", both in
  // `zone`'s calendar and `locale`.
  static std::string monthDay(double when, double now, const platform::TimeZone& zone,
                              const QLocale& locale);
  static std::optional<std::string> featureUsageLine(const klovi::app::FeatureUsageSummary& u);
  static std::string destinationSummary(const std::map<std::string, std::int64_t>& kinds);
  static std::vector<std::string> rhythmLines(const klovi::app::UsageStats& s, double now,
                                              const platform::TimeZone& zone,
                                              const QLocale& locale);
  static std::vector<std::string> usageLines(const klovi::app::FeatureUsageSummary& u);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuild();

  UsageStatsModel* model_;
  QVBoxLayout* column_;
  QWidget* section_ = nullptr;
};

}  // namespace klovi::gui::general
