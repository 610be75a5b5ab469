/*
 * Appends an import's messages to transcribe.log in the state directory, one line each, with the
 * local time and the import's marker in front so that imports sharing the log can be told apart.
 * The file is opened once, on construction; if that fails, every write does nothing.
 */
#include "klovi/app/imports/import_log.h"

#include <QDateTime>

#include "env/owner_append_file.h"
#include "klovi/platform/clock.h"

namespace klovi::app {
namespace {

std::string oneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR LF pair becomes one space, not two: "a\r\nb" gives "a b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      line += ' ';
      ++i;
    } else if (text[i] == '\n' || text[i] == '\r') {
      line += ' ';
    } else {
      line += text[i];
    }
  }
  return line;
}

}  // namespace

ImportLog::ImportLog(platform::FileSystem& fs, platform::Clock& clock, const std::string& stateDir,
                     std::string_view marker)
    : clock_(clock), prefix_("import " + std::string(marker) + ": ") {
  file_ = internal::openOwnerAppendFile(fs, stateDir + "/transcribe.log");
}

void ImportLog::write(std::string_view text) {
  if (!file_) return;
  const auto stamp =
      QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch())
              .count(),
          Qt::LocalTime)
          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
          .toStdString();
  const std::string line = "[" + stamp + "] " + prefix_ + oneLine(text) + "\n";
  // The line is complete before the lock is taken, so the lock covers just the write.
  std::lock_guard lock(mu_);
  // A log line that cannot be written is dropped; the import goes on.
  (void)file_->write(line);
}

}  // namespace klovi::app
