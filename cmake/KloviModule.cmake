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

# klovi-app's start runs about a thousand of its functions, spread over its
# 14 MB of code. Each function in a section of its own lets lld lay those
# out together, in the order gui/app/startup.order gives (written by
# scripts/startup-order), so the start takes 18 page faults in the program's
# code rather than 100. The sanitizer build keeps its layout.
if(KLOVI_HAVE_LLD AND NOT KLOVI_SANITIZE)
  add_compile_options(-ffunction-sections)
endif()

# Executables follow POSITION_INDEPENDENT_CODE at link time too.
include(CheckPIESupported)
check_pie_supported()

# Tests that load a speech model or a language model run whisper.cpp or
# llama.cpp; many of them side by side under `ctest -j16` starve each other
# (a warm-up then outlasts its 30 s reminder). Each counts as four of the -j
# slots, so that at most four run at once, with fewer other tests beside
# them, and its OpenMP runtime, in the test and in every engine it starts,
# is held to those four threads: on all sixteen each, the idle workers of
# one test spun on the cores another needed (the sanitizer suite took a
# third longer). Their cost starts them first, also in a fresh build folder
# where CTest has no timings of an earlier run, so that they do not pile up
# at the end. (One at a time, under a RESOURCE_LOCK, they became the suite's
# longest chain: the sanitizer suite took half as long again.)
set(KLOVI_MODEL_TEST_PROPERTIES PROCESSORS 4 COST 1000
    ENVIRONMENT_MODIFICATION OMP_THREAD_LIMIT=set:4)
# Tests that take tens of seconds under the sanitizers without a model (files
# at the 64 MiB caps, thousands of child processes): started early for the
# same reason.
set(KLOVI_SLOW_TEST_PROPERTIES COST 500)

# klovi_test_program(NAME name SOURCES a_test.cpp ... LIBS lib ...
#                    [MODEL_TESTS Suite.Test|Suite.* ...] [SLOW_TESTS ...])
# One GoogleTest program; every test case is its own CTest test. MODEL_TESTS
# names (as gtest filter patterns) the tests that load a model: they carry
# KLOVI_MODEL_TEST_PROPERTIES; SLOW_TESTS those that carry
# KLOVI_SLOW_TEST_PROPERTIES. Each pattern must match a test.
function(klovi_test_program)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;MODEL_TESTS;SLOW_TESTS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "test program ${ARG_NAME} has no sources")
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  # A test program holds a whole module with its test support, and every
  # test case starts it anew: as a position-independent executable, the
  # loader's relocations of its data alone took most of a test's start-up
  # under the sanitizers.
  set_target_properties(${ARG_NAME} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  # The test code itself is not what an optimised build measures, and
  # optimising its many GoogleTest expansions costs more build time than any
  # test run saves; the libraries under test keep the build's optimisation.
  target_compile_options(${ARG_NAME} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} klovi_testing klovi_testing_main
                        GTest::gmock GTest::gtest klovi_warnings)
  set(environment ENVIRONMENT "KLOVI_TEST_BINARY=$<TARGET_FILE:${ARG_NAME}>")
  set(marked ${ARG_MODEL_TESTS} ${ARG_SLOW_TESTS})
  if(NOT marked)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${environment})
    return()
  endif()
  # The same program is listed once without the marked tests, then once per
  # group with only its tests and their properties.
  list(JOIN marked ":" marked_filter)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${marked_filter}"
    PROPERTIES ${environment})
  foreach(group MODEL SLOW)
    if(ARG_${group}_TESTS)
      list(JOIN ARG_${group}_TESTS ":" filter)
      gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
        PROPERTIES ${environment} ${KLOVI_${group}_TEST_PROPERTIES})
    endif()
  endforeach()
  # A renamed suite must not silently lose its properties.
  add_custom_command(TARGET ${ARG_NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${ARG_NAME}>
            "-DPATTERNS=${marked}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckModelTests.cmake
    VERBATIM)
endfunction()

# klovi_module_tests(NAME name DIR tests [SUPPORT support.cpp ...] LIBS lib ...
#                    [MODEL_TESTS ...] [SLOW_TESTS ...])
# Every DIR/*_test.cpp of a module, and every DIR/<area>/*_test.cpp of a
# module laid out by area, with its test support, in one program.
function(klovi_module_tests)
  cmake_parse_arguments(ARG "" "NAME;DIR" "SUPPORT;LIBS;MODEL_TESTS;SLOW_TESTS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp ${ARG_DIR}/*/*_test.cpp)
  if(NOT tests)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR} holds no *_test.cpp")
  endif()
  klovi_test_program(NAME ${ARG_NAME} SOURCES ${tests} ${ARG_SUPPORT} LIBS ${ARG_LIBS}
    MODEL_TESTS ${ARG_MODEL_TESTS} SLOW_TESTS ${ARG_SLOW_TESTS})
  # A module's tests see its private headers, which live beside its sources.
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endfunction()
