// PulseLibrary: the functions of PulseAudio's client library that the
// AudioSystem calls, loaded when the sound server is first asked for
// something rather than when the program starts. A program that links the
// platform (the desktop application among them) then starts without
// libpulse and the dozen sound-file libraries it stands on, and pays for
// them only once it uses the sound server.
//
// Threading: load() may be called from any thread; the functions it hands
// out keep the library's own threading rules.
#pragma once

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <expected>

#include "klovi/platform/audio_system.h"

namespace klovi::platform::pulse {

// Every function the AudioSystem calls: the one list from which the table's
// members and their loading are both made, so a function can never be
// declared and left unloaded.
#define KLOVI_PULSE_LIBRARY_FUNCTIONS(X)    \
  X(pa_context_connect)                     \
  X(pa_context_disconnect)                  \
  X(pa_context_errno)                       \
  X(pa_context_get_index)                   \
  X(pa_context_get_server_info)             \
  X(pa_context_get_sink_info_by_index)      \
  X(pa_context_get_sink_info_list)          \
  X(pa_context_get_sink_input_info)         \
  X(pa_context_get_sink_input_info_list)    \
  X(pa_context_get_source_info_by_index)    \
  X(pa_context_get_source_info_list)        \
  X(pa_context_get_source_output_info)      \
  X(pa_context_get_source_output_info_list) \
  X(pa_context_get_state)                   \
  X(pa_context_load_cookie_from_file)       \
  X(pa_context_new)                         \
  X(pa_context_set_sink_input_volume)       \
  X(pa_context_set_state_callback)          \
  X(pa_context_set_subscribe_callback)      \
  X(pa_context_subscribe)                   \
  X(pa_context_unref)                       \
  X(pa_cvolume_max)                         \
  X(pa_cvolume_scale)                       \
  X(pa_ext_stream_restore_read)             \
  X(pa_ext_stream_restore_write)            \
  X(pa_frame_size)                          \
  X(pa_operation_get_state)                 \
  X(pa_operation_unref)                     \
  X(pa_proplist_gets)                       \
  X(pa_sample_spec_valid)                   \
  X(pa_stream_connect_record)               \
  X(pa_stream_cork)                         \
  X(pa_stream_disconnect)                   \
  X(pa_stream_drop)                         \
  X(pa_stream_get_device_name)              \
  X(pa_stream_get_state)                    \
  X(pa_stream_get_timing_info)              \
  X(pa_stream_new)                          \
  X(pa_stream_peek)                         \
  X(pa_stream_readable_size)                \
  X(pa_stream_set_overflow_callback)        \
  X(pa_stream_set_read_callback)            \
  X(pa_stream_set_state_callback)           \
  X(pa_stream_unref)                        \
  X(pa_strerror)                            \
  X(pa_threaded_mainloop_free)              \
  X(pa_threaded_mainloop_get_api)           \
  X(pa_threaded_mainloop_lock)              \
  X(pa_threaded_mainloop_new)               \
  X(pa_threaded_mainloop_signal)            \
  X(pa_threaded_mainloop_start)             \
  X(pa_threaded_mainloop_stop)              \
  X(pa_threaded_mainloop_unlock)            \
  X(pa_threaded_mainloop_wait)              \
  X(pa_usec_to_bytes)

struct Library {
#define KLOVI_PULSE_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  KLOVI_PULSE_LIBRARY_FUNCTIONS(KLOVI_PULSE_LIBRARY_MEMBER)
#undef KLOVI_PULSE_LIBRARY_MEMBER
};

// The file name the library is loaded by: "libpulse.so.0".
extern const char* const kLibraryName;

// The functions, loaded on the first successful call and kept for the life
// of the process (the same table every later call). Fails with a connection
// error (the sound server cannot be reached without its client library),
// its message naming the library that could not be loaded and the loader's
// reason, or the function the library lacks; a failed load is tried again
// at the next call. Thread-safe; blocks while the library loads.
[[nodiscard]] std::expected<const Library*, AudioError> load();

// The table load() gave.
// Requires: a call of load() has succeeded (in any thread).
const Library& lib();

}  // namespace klovi::platform::pulse
