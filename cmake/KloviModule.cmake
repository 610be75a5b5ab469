# Shared settings and helpers for every Klovi module.

add_library(klovi_warnings INTERFACE)
target_compile_options(klovi_warnings INTERFACE -Wall -Wextra)
if(KLOVI_WERROR)
  target_compile_options(klovi_warnings INTERFACE -Werror)
endif()

# Fuzz configuration (clang only, see scripts/fuzz): our code gets coverage
# for libFuzzer plus ASan and UBSan; the fuzz targets add -fsanitize=fuzzer.
# Directory options, so third-party engines (which swap them out) stay plain.
option(KLOVI_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(KLOVI_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KLOVI_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every test program carries the speech and language-model engines with their
# debug information; lld links them several times faster than the default
# linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KLOVI_HAVE_LLD)
if(KLOVI_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# klovi_add_tests(NAME name SOURCES a_test.cpp ... LIBS lib ...)
# One GoogleTest executable per module; every test case is its own CTest test.
function(klovi_add_tests)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  # The test code itself is not what an optimised build measures, and
  # optimising its many GoogleTest expansions costs more build time than any
  # test run saves; the libraries under test keep the build's optimisation.
  target_compile_options(${ARG_NAME} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main klovi_warnings)
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KLOVI_TEST_BINARY=$<TARGET_FILE:${ARG_NAME}>")
endfunction()

# klovi_module_tests(PREFIX prefix DIR tests LIBS lib ...)
# One test executable per tests/*_test.cpp, so that a module's test files
# build and run independently of each other.
function(klovi_module_tests)
  cmake_parse_arguments(ARG "" "PREFIX;DIR" "LIBS;EXTRA_SOURCES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(stem ${src} NAME_WE)
    klovi_add_tests(NAME ${ARG_PREFIX}_${stem} SOURCES ${src} ${ARG_EXTRA_SOURCES} LIBS ${ARG_LIBS})
  endforeach()
endfunction()
