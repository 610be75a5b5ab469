# The speech-recognition engine (whisper.cpp) and the on-device language model
# engine (llama.cpp), built from source as static libraries.
#
# Their sources come from pinned npm tarballs that scripts/fetch-engines
# fetches, checks against their sha512 integrity and unpacks under
# third_party/ (ignored by git) and patches from third_party/patches/ (see
# third_party/README.md). Once the tarballs are cached, configuring needs no
# network.
#
# Gives the targets `whisper` and `llama` (both EXCLUDE_FROM_ALL: only what a
# Klovi target links gets built), and with the benchmarks (unless
# KLOVI_BUILD_LLAMA_BENCH is OFF) `llama-bench`,
# llama.cpp's own benchmark built from the same source, which the runner's
# benchmark measures itself against. whisper.cpp reuses llama.cpp's ggml, so
# the two never carry duplicate ggml symbols.
include_guard(GLOBAL)

set(KLOVI_THIRD_PARTY_DIR "${PROJECT_SOURCE_DIR}/third_party" CACHE PATH
    "Where the fetched third-party sources are unpacked")

execute_process(
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-engines" "${KLOVI_THIRD_PARTY_DIR}"
  RESULT_VARIABLE klovi_fetch_result)
# A changed fetch step or patch set takes effect at the next build.
file(GLOB klovi_engine_patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/third_party/patches/*.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/scripts/fetch-engines" ${klovi_engine_patches})
if(NOT klovi_fetch_result EQUAL 0)
  message(FATAL_ERROR
    "scripts/fetch-engines failed (${klovi_fetch_result}): the whisper.cpp and "
    "llama.cpp sources are missing or do not match their pinned integrity")
endif()

# whisper.cpp declares an old CMake minimum, under which option() would drop
# the settings below; the newer policy keeps them.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_SHARED_LIBS OFF)
foreach(opt TESTS EXAMPLES TOOLS SERVER COMMON APP)
  set(LLAMA_BUILD_${opt} OFF)
endforeach()
# llama-bench stands on llama.cpp's common library; nothing of Klovi links it.
if(KLOVI_BUILD_BENCH AND KLOVI_BUILD_LLAMA_BENCH)
  set(LLAMA_BUILD_COMMON ON)
endif()
set(LLAMA_CURL OFF)
set(LLAMA_OPENSSL OFF)
foreach(opt TESTS EXAMPLES SERVER)
  set(WHISPER_BUILD_${opt} OFF)
endforeach()
set(WHISPER_SDL2 OFF)
set(GGML_CCACHE OFF)

# The engines are built the same way in every configuration: never with our
# sanitizers (their own code is not what the sanitizer build is checking, and
# instrumenting ggml makes it slow), and always with the optimisation their
# makers release them with (-O3: at -O2 prompt evaluation ran about a fifth
# slower), since even a debug build of Klovi runs real model code in its
# tests. Line tables only (-g1) keep profiles and backtraces readable at a
# fraction of full debug information's size. Their warnings are switched
# off (-w): they are not ours to fix, and GCC 12 prints some 1,600 lines of
# false "may be used uninitialized" for ggml's vector code in every build,
# which would bury our own. The directory's compile options and flags are
# inherited by add_subdirectory at the moment of the call, so they are
# swapped out around it and put back afterwards.
#
# The same command lines in every build folder also let ccache, when it is
# installed, hand a second build folder (the sanitizer build) the engines the
# first one compiled. Its cache lives under build/ and paths are taken
# relative to the source tree, so the build folders share it.
get_directory_property(klovi_saved_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
# The engines link libraries by plain name, which our own targets may not.
set(klovi_engine_flag_variables CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
    CMAKE_LINK_LIBRARIES_ONLY_TARGETS)
foreach(lang C CXX)
  foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
    list(APPEND klovi_engine_flag_variables CMAKE_${lang}_FLAGS_${config})
  endforeach()
endforeach()
foreach(variable IN LISTS klovi_engine_flag_variables)
  set(klovi_saved_${variable} "${${variable}}")
endforeach()
foreach(lang C CXX)
  foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
    set(CMAKE_${lang}_FLAGS_${config} "-O3 -g1 -DNDEBUG -w")
  endforeach()
endforeach()
set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS OFF)
find_program(KLOVI_CCACHE ccache)
if(KLOVI_CCACHE)
  set(klovi_engine_launcher ${CMAKE_COMMAND} -E env
      CCACHE_DIR=${PROJECT_SOURCE_DIR}/build/ccache CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_NOHASHDIR=true ${KLOVI_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${klovi_engine_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${klovi_engine_launcher})
endif()

add_subdirectory("${KLOVI_THIRD_PARTY_DIR}/llama.cpp"
                 "${CMAKE_BINARY_DIR}/third_party/llama.cpp" EXCLUDE_FROM_ALL)
add_subdirectory("${KLOVI_THIRD_PARTY_DIR}/whisper.cpp"
                 "${CMAKE_BINARY_DIR}/third_party/whisper.cpp" EXCLUDE_FROM_ALL)
if(KLOVI_BUILD_BENCH AND KLOVI_BUILD_LLAMA_BENCH)
  add_subdirectory("${KLOVI_THIRD_PARTY_DIR}/llama.cpp/tools/llama-bench"
                   "${CMAKE_BINARY_DIR}/third_party/llama-bench" EXCLUDE_FROM_ALL)
endif()

foreach(variable IN LISTS klovi_engine_flag_variables)
  set(${variable} "${klovi_saved_${variable}}")
endforeach()
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${klovi_saved_compile_options}")
