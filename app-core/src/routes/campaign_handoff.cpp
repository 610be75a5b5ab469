/*
 * Recognises campaign links and stores their label for a recent install. classify() only judges
 * the text of a link; keep() applies the conditions for storing a label, and keepLive() supplies
 * it with the live defaults and the analytics setting. A stored label is not replaced by a later
 * one.
 */
#include "klovi/app/routes/campaign_handoff.h"

#include <QUrl>
#include <QUrlQuery>
#include <chrono>

#include "klovi/app/routes/measurement_labels.h"
#include "klovi/app/routes/measurement_state.h"
#include "klovi/app/settings/system_profiling_preference.h"

namespace klovi::app {

CampaignHandoff::Verdict CampaignHandoff::classify(std::string_view text) {
  using Kind = Verdict::Kind;
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                 QUrl::StrictMode);
  // Scheme and host are tested first, so a link meant for something else is told apart from a
  // handoff link with a broken remainder.
  if (url.scheme().compare(QStringLiteral("klovi"), Qt::CaseInsensitive) != 0 ||
      url.host().compare(QStringLiteral("hello"), Qt::CaseInsensitive) != 0) {
    return {Kind::notAHandoff, {}};
  }
  // QUrl reports -1 when no port is given. The path may be empty or a single slash, nothing
  // longer.
  if (!url.isValid() || !url.userName().isEmpty() || !url.password().isEmpty() ||
      url.port() != -1 || url.hasFragment() ||
      !(url.path().isEmpty() || url.path() == QStringLiteral("/"))) {
    return {Kind::malformedHandoff, {}};
  }
  const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
  // The item's name is compared as written: a link is made by us, and a
  // "Campaign" item is a link someone retyped.
  if (items.size() != 1 || items.front().first != QStringLiteral("campaign")) {
    // Exactly one item is allowed: "?campaign=a&x=1" is malformed, as is a second campaign item.
    return {Kind::malformedHandoff, {}};
  }
  std::string label = items.front().second.toStdString();
  if (label.empty() || !MeasurementLabel::isValid(label)) return {Kind::malformedHandoff, {}};
  return {Kind::handoff, std::move(label)};
}

CampaignHandoff::Outcome CampaignHandoff::keep(std::string_view label, MeasurementDefaults& store,
                                               bool analyticsOn, platform::Instant now) {
  // The first failed condition names the outcome, and nothing is written until all have passed.
  if (!MeasurementLabel::isValid(label)) return Outcome::invalid;
  if (!analyticsOn) return Outcome::analyticsOff;
  const auto state = MeasurementState::load(store);
  if (!state.installWeek || *state.installWeek == "earlier") return Outcome::notANewInstall;
  if (!isWithinGrace(*state.installWeek, now)) return Outcome::tooLate;
  if (state.label) return Outcome::alreadyKept;
  // The sent mark goes first, so a label is never left standing as
  // already reported.
  store.removeObject(MeasurementState::labelSentKey);
  store.set(MeasurementState::labelKey, json::JSONValue::string(std::string(label)));
  return Outcome::kept;
}

CampaignHandoff::Outcome CampaignHandoff::keepLive(std::string_view label, UserDefaults& defaults,
                                                   bool infoPlistDefault, platform::Instant now) {
  UserDefaultsMeasurementDefaults store(defaults);
  return keep(label, store, SystemProfilingPreference::isEnabled(defaults, infoPlistDefault), now);
}

// Compares week labels instead of counting days, so a change of year needs no special case. The
// bound is inclusive: a graceWeeks of 2 would accept this week and the two before it. A week
// without a label is skipped.
bool CampaignHandoff::isWithinGrace(std::string_view installWeek, platform::Instant now) {
  for (int weeksBack = 0; weeksBack <= graceWeeks; ++weeksBack) {
    const auto week = MeasurementWeek::label(now - std::chrono::days(7 * weeksBack));
    if (week && *week == installWeek) return true;
  }
  return false;
}

}  // namespace klovi::app
