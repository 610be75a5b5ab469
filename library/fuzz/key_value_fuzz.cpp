// Parses the input as a status file (through an in-memory file system, as
// the readers open it) and as a settings file. No input may crash either
// parser; status-file keys never hold a line feed, and every settings key
// passes the key rule and the deny list.
#include <chrono>
#include <cstdlib>
#include <string>

#include "klovi/library/env_file_deny_list.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/library/pipeline_inflight_reader.h"
#include "klovi/library/state_file.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klovi;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  platform::ManualClock clock{std::chrono::system_clock::time_point{}};
  platform::MemFileSystem fs{clock};
  if (auto file = fs.open("/status", {.write = true, .create = true})) {
    if (!(*file)->write(bytes)) std::abort();
  }
  for (const auto& [key, value] : library::StateFile::keyValues(fs, "/status")) {
    if (key.find('\n') != std::string::npos || value.find('\n') != std::string::npos) {
      std::abort();
    }
  }
  if (const auto status = library::PipelineInflightReader::keyValuesAndIdentity(fs, "/status")) {
    library::PipelineInflightReader::parse(status->fields, "TRANSCRIPT_PENDING_1_2", 0,
                                           [](std::int32_t pid) { return pid == 1; });
  }
  const auto values = library::EnvFileReader::parseContents(bytes, "fuzz", "/home/u",
                                                            [](const library::Refusal&) {});
  for (const auto& [key, value] : values) {
    if (!library::EnvFileReader::isValidKey(key) || library::EnvFileDenyList::isDenied(key)) {
      std::abort();
    }
  }
  return 0;
}
