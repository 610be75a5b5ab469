// voice::VoiceEngineServices: what the speech engines reach the system
// through: the engine client's seams (environment, clock, files, random,
// diagnostics), the HTTP client the in-process engine fetches its model
// with, and the settings file's refusal log.
//
// A plain struct of references: everything must outlive every engine made
// with it. Each part is safe for concurrent use.
#pragma once

#include "klovi/app/engine/engine_seams.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/services.h"

namespace klovi::voice {

struct VoiceEngineServices {
  app::EngineSeams engine;
  platform::HttpClient& http;
  library::RefusalLog& refusals;

  platform::Services platform() const {
    return platform::Services{engine.fs, engine.system, engine.clock, http, engine.random};
  }
};

}  // namespace klovi::voice
