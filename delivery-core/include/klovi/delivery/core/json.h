// The JSON types delivery's records are read and written with, under the
// names the records use. They live in json/ (klovi_json); the canonical text
// of FORMAT.md is its writer's canonical policy.
#pragma once

#include "klovi/json/decode_failure.h"
#include "klovi/json/json_value.h"
#include "klovi/json/object_writer.h"
#include "klovi/json/parser.h"
#include "klovi/json/value_reader.h"

namespace klovi::delivery {

using json::ArrayReader;
using json::DecodeFailure;
using json::JSONValue;
using json::ObjectDecodable;
using json::ObjectEncodable;
using json::ObjectReader;
using json::ObjectWriter;
using json::ValueReader;
// A reusable parser for reading many lines in a row.
using LineDecoder = json::Parser;

}  // namespace klovi::delivery
