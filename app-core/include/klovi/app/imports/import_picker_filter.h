// app::ImportPickerFilter: the open panel's per-item question, for gui/ to
// ask of every item the panel shows.
//
// Threading: main thread (where the panel asks); holds no state.
#pragma once

#include <QObject>
#include <QUrl>

#include "klovi/platform/file_system.h"

namespace klovi::app {

class ImportPickerFilter : public QObject {
  Q_OBJECT

 public:
  // `fs` must outlive the filter.
  explicit ImportPickerFilter(platform::FileSystem& fs, QObject* parent = nullptr)
      : QObject(parent), fs_(fs) {}

  // ImportFiles::pickerEnables with ImportFiles::isRegularFile.
  bool shouldEnable(const QUrl& url) const;

 private:
  platform::FileSystem& fs_;
};

}  // namespace klovi::app
