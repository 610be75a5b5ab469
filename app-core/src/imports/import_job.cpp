/*
 * Maps a job's kind to its first pipeline stage and source word, and an outcome to its status
 * word; a transcript has nothing to transcribe, so it starts at summarizing.
 */
#include "klovi/app/imports/import_job.h"

namespace klovi::app {

library::PipelineStage ImportJob::initialStage() const {
  return kind == ImportFileKind::transcript ? library::PipelineStage::summarizing
                                            : library::PipelineStage::transcribing;
}

std::string_view ImportJob::sourceWord() const {
  return kind == ImportFileKind::transcript ? "import" : "import-audio";
}

std::string_view ImportJobOutcome::status() const {
  switch (kind_) {
    case Kind::landed:
      return "ok";
    case Kind::queued:
      return "queued";
    case Kind::failed:
      break;
  }
  return "failed";
}

}  // namespace klovi::app
