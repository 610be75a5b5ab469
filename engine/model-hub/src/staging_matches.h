// The one-copy-per-blob rule shared by the staging sweep and the download
// watch's release step.
#pragma once

#include <string>
#include <vector>

#include "klovi/model_hub/staging_sweep.h"

namespace klovi::engine::ModelDownloadStaging {

// Groups matched staging files by the blob they match: a sole match is
// removed (logged, counted); several are all left, with one leaving line.
// Files that were not removed are appended to `kept` when given.
struct Match {
  std::string path;
  StagingFacts facts;
  Blob blob;
  FileIdentity identity;
};
void removeSoleMatches(platform::FileSystem& fs, const std::vector<Match>& matches,
                       Outcome& outcome, const Log& log, std::vector<Match>* kept);

}  // namespace klovi::engine::ModelDownloadStaging
