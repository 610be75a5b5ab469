// A shared library that is none of the libraries the platform opens at their
// first use (PulseAudio's client library, libcurl, GIO, XTEST's, XFIXES'):
// put where a test's child looks for one of them, it loads, and lacks every
// function asked of it.
extern "C" int klovi_platform_stand_in_library() { return 0; }
