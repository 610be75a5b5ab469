// A shared library that is not FFmpeg: put where a test's child looks for
// one of FFmpeg's libraries, it loads, and lacks every function asked of it.
extern "C" int klovi_stand_in_library() { return 0; }
