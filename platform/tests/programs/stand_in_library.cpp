// A shared library that is not PulseAudio's: put where a test's child looks
// for the client library, it loads, and lacks every function asked of it.
extern "C" int klovi_platform_stand_in_library() { return 0; }
