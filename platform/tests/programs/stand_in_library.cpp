// A shared library that is not libcurl: put where a test's child looks for
// libcurl, it loads, and lacks every function asked of it.
extern "C" int klovi_platform_stand_in_library() { return 0; }
