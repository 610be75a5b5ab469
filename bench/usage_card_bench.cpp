// The usage card over a 100,000-line usage ledger: from a reload of its
// model to the card redrawn with the new figures (the ledger folded off the
// main thread, the feature usage counted beside it, both published and the
// card's rows rebuilt), against UsageStatsAggregator folding the same
// ledger bare, in interleaved rounds over real files in a scratch state
// folder. Prints each one's median and the ratio (goal: under 1.5).
//
//   build/ci/bench/usage_card_bench      KLOVI_BENCH_ROUNDS (default 15)
#include <fmt/format.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/app/history/usage_stats.h"
#include "klovi/gui/general/usage_stats_card.h"
#include "offscreen_app.h"

using namespace klovi;

namespace {

constexpr int kLines = 100'000;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs, quick notes' imports, retries and delivery events as a year of use
// leaves them, a line each.
void writeLedger(const std::string& path, double now) {
  std::ofstream out(path);
  for (int i = 0; i < kLines; ++i) {
    const double ts = now - (kLines - i) * 300.0;
    if (i % 10 == 9) {
      out << fmt::format(R"({{"ts":{},"event":"delivery","marker":"M{}","status":"ok"}})", ts,
                         i - 1)
          << '\n';
      continue;
    }
    out << fmt::format(R"({{"ts":{},"dur_sec":{},"words":{},"words_me":{},"words_others":{},)"
                       R"("talk_sec_me":{},"talk_sec_others":{},"segments":{},"has_speakers":true,)"
                       R"("status":"{}","summary":"ok","marker":"M{}"{}}})",
                       ts, 600 + i % 3000, 800 + i % 9000, 300 + i % 500, 500 + i % 700,
                       200 + i % 300, 400 + i % 200, 20 + i % 40, i % 17 == 0 ? "failed" : "ok", i,
                       i % 23 == 0 ? R"(,"source":"import")" : "")
        << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::OffscreenArguments qt(argc > 0 ? argv[0] : "usage_card_bench");
  QApplication app(qt.argc, qt.argv);

  const int rounds = static_cast<int>(bench::positiveSetting("KLOVI_BENCH_ROUNDS", 15));
  const std::string root = bench::scratchParent() + "/klovi-usage-card-bench-" +
                           std::to_string(static_cast<long>(::getpid()));
  std::filesystem::create_directories(root + "/state");
  std::filesystem::create_directories(root + "/home");
  platform::Services& sys = bench::services();
  const auto zone = platform::TimeZone::utc();
  const double now = std::chrono::duration<double>(sys.clock.now().time_since_epoch()).count();
  writeLedger(root + "/state/usage.jsonl", now);
  std::printf("ledger: %d lines, %ju bytes; load %s\n", kLines,
              static_cast<std::uintmax_t>(std::filesystem::file_size(root + "/state/usage.jsonl")),
              bench::loadAverages().c_str());
  int status = 0;
  {
    const app::AppEnvironment env{root + "/repo", root + "/state", root + "/home"};
    QWidget window;
    auto* card = new gui::general::UsageStatsCard(
        gui::general::UsageStatsModel::Parts{.env = env,
                                             .fs = sys.fs,
                                             .system = sys.env,
                                             .refusals = bench::refusals(),
                                             .clock = sys.clock,
                                             .zone = zone,
                                             .defaults = nullptr},
        &window);
    window.resize(720, 440);
    // Every computation since the last is done: what a round times is its
    // own reload alone (showing the card starts one, and so may the window
    // becoming active).
    const auto settle = [&] {
      while (card->model().reloadInFlight()) {
        QEventLoop loop;
        auto connection = QObject::connect(&card->model(), &gui::general::UsageStatsModel::changed,
                                           &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(connection);
      }
      QCoreApplication::processEvents();
    };
    window.show();
    QCoreApplication::processEvents();
    settle();
    long long notes = -1;
    const auto fromCard = [&]() -> double {
      settle();
      QEventLoop loop;
      // After the card's own rebuild, which was connected first.
      auto connection = QObject::connect(&card->model(), &gui::general::UsageStatsModel::changed,
                                         &loop, &QEventLoop::quit);
      const auto start = std::chrono::steady_clock::now();
      card->model().reload();
      loop.exec();
      const double took = seconds(std::chrono::steady_clock::now() - start);
      QObject::disconnect(connection);
      notes = card->model().stats().noteCount;
      return notes > 0 ? took : -1;
    };
    long long bareNotes = -1;
    const auto bare = [&]() -> double {
      const auto start = std::chrono::steady_clock::now();
      const auto stats = app::UsageStatsAggregator(sys.fs, env).aggregate(now, zone);
      const double took = seconds(std::chrono::steady_clock::now() - start);
      bareNotes = stats.noteCount;
      return bareNotes > 0 ? took : -1;
    };
    const auto figures = bench::runInterleaved({{"card: reload to the card redrawn", fromCard},
                                                {"UsageStatsAggregator::aggregate alone", bare}},
                                               rounds, false, bench::RoundOrder::rotated);
    std::printf("notes: card %lld, bare %lld\n", notes, bareNotes);
    std::printf("card reload:   %s\n", figures[0].text(true).c_str());
    std::printf("aggregate bare: %s\n", figures[1].text(true).c_str());
    if (figures[0].rounds == 0 || figures[1].rounds == 0 || figures[1].median <= 0) {
      status = 1;
    } else {
      std::printf("ratio: %.2f (goal: under 1.5); load %s\n", figures[0].median / figures[1].median,
                  bench::loadAverages().c_str());
    }
  }
  std::filesystem::remove_all(root);
  return status;
}
