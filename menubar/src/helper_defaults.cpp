#include "klovi/menubar/helper_defaults.h"

#include <QByteArray>
#include <QJsonDocument>

#include "klovi/platform/file_util.h"

namespace klovi::menubar {

std::string HelperDefaults::path(const std::string& home) {
  return home + "/.config/klovi/" + std::string(kDomain) + ".json";
}

HelperDefaults::HelperDefaults(platform::FileSystem& fs, std::string path)
    : fs_(fs), path_(std::move(path)) {
  auto bytes = platform::readFile(fs_, path_, kMaxBytes);
  if (!bytes) {
    // Missing is the first run; anything else that cannot be read is kept
    // as it is.
    writable_ = bytes.error().isNotFound();
    return;
  }
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
  if (!document.isObject()) {
    writable_ = false;
    return;
  }
  values_ = document.object();
}

bool HelperDefaults::boolValue(std::string_view key) const {
  const QJsonValue value = values_.value(QString::fromUtf8(key.data(), key.size()));
  return value.isBool() && value.toBool();
}

void HelperDefaults::setBool(std::string_view key, bool value) {
  values_.insert(QString::fromUtf8(key.data(), key.size()), value);
  if (!writable_) return;
  const QByteArray text = QJsonDocument(values_).toJson(QJsonDocument::Compact) + '\n';
  (void)fs_.createDirectories(platform::parentPath(path_), 0700);
  // A preference lost to a failing disk is only a check mark: the next
  // change writes it again.
  (void)platform::writeFileAtomically(fs_, path_, std::string_view(text.data(), text.size()),
                                      {.mode = 0600});
}

}  // namespace klovi::menubar
