# Sanitizer sub-builds. The DSP, the processors' shared code and their in-process tests are
# compiled a second time with clang and a sanitizer, in a build of this same project below the
# main build folder (KORVEL_SANITIZE_BUILD names the sanitizer), and the main build's ctest runs
# their test executables under the labels "asan" and "tsan":
#   address   AddressSanitizer + UndefinedBehaviorSanitizer, nothing recovers: the DSP, preset,
#             processor and update tests, and the JUCE fuzz targets (which need the same JUCE, so
#             everything carries libFuzzer's coverage instrumentation)
#   thread    ThreadSanitizer: the tests that share a processor or the update checker between
#             threads
# Findings inside Debian's JUCE itself are suppressed narrowly in tests/sanitize/*.supp, each
# naming the JUCE function; ours are fixed.
option(KORVEL_BUILD_SANITIZERS "Build and run the sanitizer sub-builds of the tests" ON)
set(KORVEL_SANITIZE_BUILD "" CACHE STRING "Internal: the sanitizer of this sub-build (address or thread)")

# gtest_discover_tests for the main build; a sanitizer sub-build registers no tests of its own
# (the main build runs its executables), so it does not run them at build time either.
function(korvel_discover_tests target)
  if(KORVEL_SANITIZE_BUILD)
    return()
  endif()
  gtest_discover_tests(${target} ${ARGN})
endfunction()

# korvel_add_sanitized_build(NAME SANITIZER FLAGS TARGETS t... TESTS name exe [args...] ; ...)
function(korvel_add_sanitized_build name)
  cmake_parse_arguments(SB "" "SANITIZER;FLAGS;LABEL;OPTIONS" "TARGETS;TESTS" ${ARGN})
  find_program(KORVEL_CLANG NAMES clang clang-14)
  set(dir "${CMAKE_BINARY_DIR}/${name}")
  set(launcher "")
  if(CCACHE_PROGRAM)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM} -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${dir}"
    CMAKE_ARGS -G Ninja -DKORVEL_SANITIZE_BUILD=${SB_SANITIZER} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DKORVEL_BUILD_BENCH=OFF -DKORVEL_BUILD_FUZZERS=OFF -DKORVEL_BUILD_SANITIZERS=OFF
               -DCMAKE_C_COMPILER=${KORVEL_CLANG} -DCMAKE_CXX_COMPILER=${KORVEL_CLANGXX} ${launcher}
               "-DCMAKE_CXX_FLAGS=${SB_FLAGS} -fno-omit-frame-pointer"
               "-DCMAKE_C_FLAGS=${SB_FLAGS} -fno-omit-frame-pointer"
               "-DCMAKE_EXE_LINKER_FLAGS=${SB_FLAGS}"
               "-DCMAKE_SHARED_LINKER_FLAGS=${SB_FLAGS}"
    BUILD_COMMAND ${CMAKE_COMMAND} --build "${dir}" --target ${SB_TARGETS} -j2
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
  # TESTS: "ctest-name|relative/exe|arg;arg" entries.
  foreach(entry IN LISTS SB_TESTS)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 test)
    list(GET parts 1 exe)
    set(args "")
    list(LENGTH parts count)
    if(count GREATER 2)
      list(SUBLIST parts 2 -1 args)
    endif()
    add_test(NAME ${SB_LABEL}.${test}
      COMMAND ${CMAKE_COMMAND} -E env ${SB_OPTIONS} "${dir}/${exe}" ${args})
    set_tests_properties(${SB_LABEL}.${test} PROPERTIES LABELS ${SB_LABEL} TIMEOUT 900)
  endforeach()
endfunction()

function(korvel_add_sanitized_builds)
  if(NOT KORVEL_BUILD_SANITIZERS OR KORVEL_SANITIZE_BUILD OR NOT KORVEL_CLANGXX)
    if(NOT KORVEL_SANITIZE_BUILD)
      message(STATUS "Sanitizer sub-builds skipped (no clang or disabled)")
    endif()
    return()
  endif()
  include(ExternalProject)
  set(supp "${PROJECT_SOURCE_DIR}/tests/sanitize")
  # Every finding stops the run. Signed overflow alone is built recoverable, so that halt_on_error
  # still stops on it while the one overflow inside JUCE's own JSON reader can be suppressed.
  set(ubsan "print_stacktrace=1:halt_on_error=1:suppressions=${supp}/ubsan.supp")

  korvel_add_sanitized_build(korvel-asan
    SANITIZER address
    LABEL asan
    FLAGS "-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fsanitize-recover=signed-integer-overflow"
    OPTIONS "ASAN_OPTIONS=detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1"
            "LSAN_OPTIONS=suppressions=${supp}/lsan.supp"
            "UBSAN_OPTIONS=${ubsan}"
    TARGETS korvel-dsp-tests korvel-processor-tests-Korvel korvel-processor-tests-KorvelFX
            korvel-threaded-tests-Korvel korvel-threaded-tests-KorvelFX
            korvel-update-manifest-tests korvel-update-tests korvel-fuzz-state korvel-fuzz-preset korvel-fuzz-model
    TESTS "dsp|tests/korvel-dsp-tests"
          "processor-Korvel|tests/plugin/korvel-processor-tests-Korvel"
          "processor-KorvelFX|tests/plugin/korvel-processor-tests-KorvelFX"
          "threads-Korvel|tests/plugin/korvel-threaded-tests-Korvel"
          "threads-KorvelFX|tests/plugin/korvel-threaded-tests-KorvelFX"
          "update-manifest|tests/update/korvel-update-manifest-tests"
          "update|tests/update/korvel-update-tests")

  korvel_add_sanitized_build(korvel-tsan
    SANITIZER thread
    LABEL tsan
    FLAGS "-fsanitize=thread"
    OPTIONS "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${supp}/tsan.supp"
    TARGETS korvel-threaded-tests-KorvelFX korvel-update-tests
    TESTS "processor-threads|tests/plugin/korvel-threaded-tests-KorvelFX"
          "update|tests/update/korvel-update-tests")

  # The JUCE fuzz targets live in the address build.
  set(fuzzdir "${CMAKE_BINARY_DIR}/korvel-asan/tests/fuzz/juce")
  # The model fuzzer starts from the mascot this build generated.
  set(seed_korvel-fuzz-model "${CMAKE_BINARY_DIR}/resources/brannicMascot.glb")
  foreach(fuzzer korvel-fuzz-state korvel-fuzz-preset korvel-fuzz-model)
    set(corpus "${CMAKE_BINARY_DIR}/fuzz/${fuzzer}-corpus")
    set(seeds "")
    if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${fuzzer}")
      set(seeds "'${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${fuzzer}'")
    endif()
    set(copySeed "")
    if(DEFINED seed_${fuzzer})
      set(copySeed "if [ -f '${seed_${fuzzer}}' ]; then cp '${seed_${fuzzer}}' '${corpus}/'; fi && ")
    endif()
    add_test(NAME fuzz.${fuzzer}
      COMMAND sh -c "mkdir -p '${corpus}' && ${copySeed}ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=${ubsan} '${fuzzdir}/${fuzzer}' -max_total_time=20 -rss_limit_mb=4096 -timeout=20 '${corpus}' ${seeds}")
    set_tests_properties(fuzz.${fuzzer} PROPERTIES LABELS fuzz TIMEOUT 300)
  endforeach()
endfunction()
