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

# The JUCE fuzzers need JUCE compiled with clang and the sanitizers: they are built in a
# sub-build of this project (KORVEL_FUZZ_JUCE) and run for a short fixed time each.
function(korvel_add_juce_fuzzers)
  if(NOT KORVEL_BUILD_FUZZERS OR NOT KORVEL_CLANGXX)
    return()
  endif()
  include(ExternalProject)
  find_program(KORVEL_CLANG NAMES clang clang-14)
  set(dir "${CMAKE_BINARY_DIR}/fuzz-juce")
  set(launcher "")
  if(CCACHE_PROGRAM)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM} -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
  endif()
  ExternalProject_Add(korvel-juce-fuzzers
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${dir}"
    CMAKE_ARGS -G Ninja -DKORVEL_FUZZ_JUCE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DCMAKE_C_COMPILER=${KORVEL_CLANG} -DCMAKE_CXX_COMPILER=${KORVEL_CLANGXX} ${launcher}
               "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer"
               "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,address"
               -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address
    BUILD_COMMAND ${CMAKE_COMMAND} --build "${dir}" --target korvel-fuzz-state korvel-fuzz-preset korvel-fuzz-model -j2
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
  # The model fuzzer starts from the mascot this build generated.
  set(seed_korvel-fuzz-model "${CMAKE_BINARY_DIR}/resources/brannicMascot.glb")
  foreach(name korvel-fuzz-state korvel-fuzz-preset korvel-fuzz-model)
    set(corpus "${CMAKE_BINARY_DIR}/fuzz/${name}-corpus")
    set(seeds "")
    if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name}")
      set(seeds "'${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name}'")
    endif()
    set(copySeed "")
    if(DEFINED seed_${name})
      set(copySeed "if [ -f '${seed_${name}}' ]; then cp '${seed_${name}}' '${corpus}/'; fi && ")
    endif()
    add_test(NAME fuzz.${name}
      COMMAND sh -c "mkdir -p '${corpus}' && ${copySeed}ASAN_OPTIONS=detect_leaks=0 '${dir}/tests/fuzz/juce/${name}' -max_total_time=20 -rss_limit_mb=4096 -timeout=20 '${corpus}' ${seeds}")
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endforeach()
endfunction()
