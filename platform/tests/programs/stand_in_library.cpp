// A shared library that is neither PulseAudio's client library, libcurl nor
// GIO: put where a test's child looks for one of them, it loads, and lacks every
// function asked of it.
extern "C" int klovi_platform_stand_in_library() { return 0; }
