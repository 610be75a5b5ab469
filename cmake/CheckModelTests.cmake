# Fails when a MODEL_TESTS or SLOW_TESTS pattern of a test program matches no test:
#   cmake -D PROGRAM=path -D PATTERNS="A.*;B.c" -P CheckModelTests.cmake
foreach(pattern IN LISTS PATTERNS)
  execute_process(
    COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${pattern}"
    OUTPUT_VARIABLE listed
    RESULT_VARIABLE result)
  string(REGEX MATCH "\n  [^\n]" test_line "${listed}")
  if(NOT result EQUAL 0 OR NOT test_line)
    message(FATAL_ERROR "${PROGRAM}: the marked test pattern ${pattern} matches no test")
  endif()
endforeach()
