/*
 * Turns PulseAudio's C values into the platform's own types, so that error codes, sample formats
 * and device records can be used without the library's structs. The device conversions go through
 * specOf, which in turn uses formatOf. Strings are copied out of the library's records, with a
 * null pointer read as empty text. Nothing here takes the main loop's lock.
 */
#include "pulse_values.h"

namespace klovi::platform::pulse {

AudioError errorFrom(pa_context* ctx, std::string_view what) {
  // Without a context there is no errno to ask for, so a refused connection stands in and takes
  // the connection branch below.
  const int code = ctx != nullptr ? pulse::lib().pa_context_errno(ctx) : PA_ERR_CONNECTIONREFUSED;
  AudioError error;
  error.code = code;
  switch (code) {
    case PA_ERR_NOENTITY:
      error.kind = AudioError::Kind::notFound;
      break;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED:
    case PA_ERR_TIMEOUT:
    case PA_ERR_BADSTATE:
      error.kind = AudioError::Kind::connection;
      break;
    default:
      // Any other code means the server answered but did not comply.
      error.kind = AudioError::Kind::refused;
  }
  error.message = std::string(what) + ": " + pulse::lib().pa_strerror(code);
  return error;
}

AudioError notFound(std::string message) {
  // The code is 0 because no library call failed.
  return AudioError{AudioError::Kind::notFound, 0, std::move(message)};
}

SampleFormat formatOf(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_FLOAT32LE:
      return SampleFormat::float32le;
    case PA_SAMPLE_S16LE:
      return SampleFormat::s16le;
    case PA_SAMPLE_S24LE:
      return SampleFormat::s24le;
    case PA_SAMPLE_S32LE:
      return SampleFormat::s32le;
    default:
      return SampleFormat::other;
  }
}

pa_sample_format_t paFormatOf(SampleFormat format) {
  switch (format) {
    case SampleFormat::s16le:
      return PA_SAMPLE_S16LE;
    case SampleFormat::s24le:
      return PA_SAMPLE_S24LE;
    case SampleFormat::s32le:
      return PA_SAMPLE_S32LE;
    // Also takes SampleFormat::other, so the two mappings are not inverses: PA_SAMPLE_U8 becomes
    // other, and other becomes PA_SAMPLE_FLOAT32LE.
    default:
      return PA_SAMPLE_FLOAT32LE;
  }
}

AudioSpec specOf(const pa_sample_spec& spec) {
  return AudioSpec{formatOf(spec.format), static_cast<double>(spec.rate), spec.channels};
}

AudioDevice deviceOf(const pa_sink_info& info) {
  // Building a std::string from a null pointer is undefined, hence the tests.
  return AudioDevice{info.name != nullptr ? info.name : "",
                     info.description != nullptr ? info.description : "", info.index,
                     specOf(info.sample_spec), ""};
}

AudioDevice deviceOf(const pa_source_info& info) {
  return AudioDevice{info.name != nullptr ? info.name : "",
                     info.description != nullptr ? info.description : "",
                     info.index,
                     specOf(info.sample_spec),
                     info.monitor_of_sink_name != nullptr ? info.monitor_of_sink_name : "",
                     info.state == PA_SOURCE_RUNNING};
}

std::string propertyOf(const pa_proplist* properties, const char* key) {
  const char* value = pulse::lib().pa_proplist_gets(properties, key);
  return value != nullptr ? value : "";
}

}  // namespace klovi::platform::pulse
