# korvel_add_fuzzer(NAME SOURCES a.cpp b.cpp ... [SECONDS n])
#
# Builds a libFuzzer target with clang (fuzzer + address + undefined sanitizers),
# independently of the main compiler, and registers a ctest that runs it for a
# short fixed time. Every loader of outside bytes gets one of these.
find_program(KORVEL_CLANGXX NAMES clang++ clang++-14)

function(korvel_add_fuzzer name)
  cmake_parse_arguments(FZ "" "SECONDS" "SOURCES" ${ARGN})
  if(NOT KORVEL_BUILD_FUZZERS OR NOT KORVEL_CLANGXX)
    message(STATUS "Fuzzer ${name} skipped (no clang or fuzzers disabled)")
    return()
  endif()
  if(NOT FZ_SECONDS)
    set(FZ_SECONDS 20)
  endif()
  set(srcs "")
  foreach(s IN LISTS FZ_SOURCES)
    list(APPEND srcs "${PROJECT_SOURCE_DIR}/${s}")
  endforeach()
  set(out "${CMAKE_BINARY_DIR}/fuzz/${name}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/fuzz"
    COMMAND ${KORVEL_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} ${srcs} -o "${out}"
    DEPENDS ${srcs}
    COMMENT "Building fuzzer ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${out}")
  set(corpus "${CMAKE_BINARY_DIR}/fuzz/${name}-corpus")
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            sh -c "mkdir -p '${corpus}' && '${out}' -max_total_time=${FZ_SECONDS} -rss_limit_mb=2048 -timeout=10 '${corpus}' ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name}")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# The fuzz targets that need JUCE are built in the address-sanitizer sub-build (cmake/Sanitize.cmake).
