# Run as a script at every build (cmake -DSOURCE_DIR=... -DOUT=... -P):
# writes OUT with KLOVI_BUILD_ID, the project's commit when the sources are
# a git checkout, else empty. The file is only touched when its text
# changes, so an unchanged commit rebuilds nothing.
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
  OUTPUT_VARIABLE KLOVI_BUILD_ID
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  set(KLOVI_BUILD_ID "")
endif()
file(CONFIGURE OUTPUT "${OUT}"
  CONTENT "// Written by cmake/BuildId.cmake at build time.\n#define KLOVI_BUILD_ID \"@KLOVI_BUILD_ID@\"\n"
  @ONLY)
