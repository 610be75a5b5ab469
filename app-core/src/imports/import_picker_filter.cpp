/*
 * Answers a file picker's question about one entry by the rule in ImportFiles, checking the real
 * file system.
 */
#include "klovi/app/imports/import_picker_filter.h"

#include "klovi/app/imports/import_files.h"

namespace klovi::app {

bool ImportPickerFilter::shouldEnable(const QUrl& url) const {
  return ImportFiles::pickerEnables(
      fs_, url, [this](const std::string& path) { return ImportFiles::isRegularFile(fs_, path); });
}

}  // namespace klovi::app
