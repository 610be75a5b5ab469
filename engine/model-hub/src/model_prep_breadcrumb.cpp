#include "klovi/model_hub/model_prep_breadcrumb.h"

#include <unistd.h>

#include <cerrno>

namespace klovi::engine {

std::string_view ModelPrepBreadcrumb::rawValue(Status status) {
  switch (status) {
    case Status::kPreparing:
      return "preparing";
    case Status::kDownloading:
      return "downloading";
    case Status::kReady:
      return "ready";
  }
  return "preparing";
}

std::optional<ModelPrepBreadcrumb::Status> ModelPrepBreadcrumb::fromRaw(std::string_view raw) {
  for (Status s : {Status::kPreparing, Status::kDownloading, Status::kReady}) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

std::string ModelPrepBreadcrumb::line(Status status) {
  std::string text(kPrefix);
  text += ' ';
  text += rawValue(status);
  return text;
}

void ModelPrepBreadcrumb::emit(Status status, int fd) {
  const std::string text = line(status) + "\n";
  // One write so that the reader never sees the line torn by another
  // writer of the same stream.
  while (::write(fd, text.data(), text.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace klovi::engine
