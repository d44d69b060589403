# Shared helpers of the kit's builds.

# kit_gtest(): makes GTest::gtest, GTest::gtest_main and GTest::gmock available in every build.
# The native build uses the system's libraries; the others compile GoogleTest from its sources.
macro(kit_gtest)
  if(NOT TARGET GTest::gtest_main)
    if(KIT_FLAVOUR STREQUAL "native")
      find_package(GTest REQUIRED)
    else()
      set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
      # The test programs are single-threaded, and GoogleTest must keep them so. Its thread-safe
      # build for Windows starts a watcher thread the first time a thread-local value is used (a
      # SCOPED_TRACE, a failed assertion). Under qemu's user-mode emulator the threads of a 32-bit
      # Wine process share one descriptor table, so a second thread can swap the first thread's
      # thread block under it: exceptions (every debug text is one) then unwind through the wrong
      # block and the process dies at random. Every user of GoogleTest sees the same setting.
      target_compile_definitions(gtest PUBLIC GTEST_IS_THREADSAFE=0)
      target_compile_options(gtest PRIVATE -include ${KIT_ROOT}/cmake/gtest-single-thread.h)
      foreach(t gtest gtest_main gmock gmock_main)
        target_compile_options(${t} PRIVATE -w)
        if(NOT TARGET GTest::${t})
          add_library(GTest::${t} ALIAS ${t})
        endif()
      endforeach()
    endif()
  endif()
endmacro()

# Windows programs carry their own C and C++ run-time: nothing but Windows' DLLs is needed.
# Release builds leave out the symbol tables.
function(kit_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
  endif()
endfunction()

# kit_wine_test(NAME name [WIN32|WIN64] COMMAND exe args... [LABELS ...]): runs a Windows program
# under Wine in the test prefix (build/wineprefix, created once by tools/wine-run.sh).
function(kit_wine_test)
  cmake_parse_arguments(W "WIN32;WIN64" "NAME;TIMEOUT" "COMMAND;LABELS;ENV" ${ARGN})
  set(bits 32)
  if(W_WIN64)
    set(bits 64)
  endif()
  if(NOT W_TIMEOUT)
    set(W_TIMEOUT 900)
  endif()
  add_test(NAME ${W_NAME} COMMAND ${KIT_ROOT}/tools/wine-run.sh ${bits} ${W_COMMAND})
  set_tests_properties(${W_NAME} PROPERTIES LABELS "wine;${W_LABELS}" TIMEOUT ${W_TIMEOUT})
  if(W_ENV)
    set_tests_properties(${W_NAME} PROPERTIES ENVIRONMENT "${W_ENV}")
  endif()
endfunction()

# kit_sanitized_copy(<name> SOURCES <test sources...> FROM <static libraries...> LIBRARIES <...>):
# an i386 test program built once more with the sanitizers: the test sources and every source of
# the named libraries compiled again with them, linked with the other libraries.
#
# Which sanitizers: KIT_I386_SANITIZERS, or where it is not given, what a probe finds. Where the
# kernel runs 32-bit code itself, address and undefined behaviour, with LeakSanitizer at exit:
# the one place where the DLLs' code is checked for leaks. Under qemu's user-mode emulator only
# undefined behaviour: AddressSanitizer's allocator there gets memory outside the ranges its shadow
# covers and stops on an internal check, and LeakSanitizer never ends (it cannot stop the threads).
set(KIT_I386_SANITIZERS_DOC "Sanitizers of the i386 tests' sanitized copies (empty: found by a probe)")
set(KIT_I386_SANITIZERS "" CACHE STRING "${KIT_I386_SANITIZERS_DOC}")
function(kit_sanitized_copy name)
  cmake_parse_arguments(S "" "" "SOURCES;FROM;LIBRARIES" ${ARGN})
  if(NOT KIT_I386_SANITIZERS)
    # A 32-bit process run by an x86-64 kernel is told the machine is x86_64; under qemu-i386 it
    # is told i686.
    set(probe_dir ${CMAKE_BINARY_DIR}/asan-probe)
    file(WRITE ${probe_dir}/probe.cpp [=[
#include <sys/utsname.h>
#include <cstdio>
int main() {
  int* p = new int[4];
  p[1] = 1;
  int r = p[1] - 1;
  delete[] p;
  struct utsname u;
  if (uname(&u) != 0) return 1;
  std::puts(u.machine);
  return r;
}
]=])
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -fsanitize=address -no-pie ${probe_dir}/probe.cpp
                            -o ${probe_dir}/probe
                    RESULT_VARIABLE built OUTPUT_QUIET ERROR_QUIET)
    set(ran 1)
    set(machine "")
    if(built EQUAL 0)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${probe_dir}/probe
                      TIMEOUT 20 RESULT_VARIABLE ran OUTPUT_VARIABLE machine ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(ran EQUAL 0 AND machine STREQUAL "x86_64")
      set(KIT_I386_SANITIZERS address,undefined CACHE STRING "${KIT_I386_SANITIZERS_DOC}" FORCE)
    else()
      set(KIT_I386_SANITIZERS undefined CACHE STRING "${KIT_I386_SANITIZERS_DOC}" FORCE)
      message(STATUS "i386 tests: 32-bit code runs emulated here (machine '${machine}'), UndefinedBehaviorSanitizer only")
    endif()
  endif()
  set(files ${S_SOURCES})
  set(includes)
  foreach(lib ${S_FROM})
    get_target_property(lib_sources ${lib} SOURCES)
    get_target_property(lib_dir ${lib} SOURCE_DIR)
    foreach(s ${lib_sources})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${lib_dir}/${s})
      endif()
      list(APPEND files ${s})
    endforeach()
    list(APPEND includes $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  add_executable(${name} ${files})
  target_include_directories(${name} PRIVATE ${includes})
  target_link_libraries(${name} PRIVATE ${S_LIBRARIES})
  target_compile_options(${name} PRIVATE -fsanitize=${KIT_I386_SANITIZERS} -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=${KIT_I386_SANITIZERS})
endfunction()

# kit_version_resource(<target> "<file description>"): gives a Windows program or DLL a version
# resource with the kit's version and product name, shown in the file's properties; with tests on,
# a test reads the resource back from the built file. Does nothing outside the Windows builds.
function(kit_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(KIT_RC_TARGET ${target})
  set(KIT_RC_DESCRIPTION "${description}")
  get_target_property(KIT_RC_INTERNAL_NAME ${target} OUTPUT_NAME)
  if(NOT KIT_RC_INTERNAL_NAME)
    set(KIT_RC_INTERNAL_NAME ${target})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KIT_RC_FILETYPE VFT_APP)
  else()
    set(KIT_RC_FILETYPE VFT_DLL)
  endif()
  set(KIT_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
  set(KIT_VERSION_MINOR ${PROJECT_VERSION_MINOR})
  set(KIT_VERSION_PATCH ${PROJECT_VERSION_PATCH})
  set(dir ${CMAKE_BINARY_DIR}/generated/${target})
  configure_file(${KIT_ROOT}/cmake/version.rc.in ${dir}/version.rc.in @ONLY)
  file(GENERATE OUTPUT ${dir}/version.rc INPUT ${dir}/version.rc.in)
  target_sources(${target} PRIVATE ${dir}/version.rc)
  if(KIT_TESTS)
    add_test(NAME version.${target}
             COMMAND python3 ${KIT_ROOT}/tools/check_version.py $<TARGET_FILE:${target}>
                     ${KIT_VERSION} "${KIT_PRODUCT_NAME}" "${description}")
  endif()
endfunction()

# kit_i386_test(NAME name COMMAND program args... [TIMEOUT seconds]): an i386 test program. It may
# run under qemu's user-mode emulator, several times slower, so every one has a timeout (10 minutes
# unless given): a program that hangs fails the run instead of holding it to CI's limit.
function(kit_i386_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# kit_fuzzer(<name> SOURCES <files...> [INCLUDES <folders...>] [OPTIONS <compiler options...>]
#            SEEDS <folder>): a libFuzzer program built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (native build only), and a test with the label fuzz that runs it for
# half a minute from its seeds (an input counts as hung after two minutes: on a busy machine a
# quick one can wait that long for the processor). A longer campaign is the same program with
# -runs=N on a corpus folder and the seeds.
function(kit_fuzzer name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;INCLUDES;OPTIONS" ${ARGN})
  find_program(KIT_CLANGXX NAMES clang++ clang++-14)
  if(NOT KIT_CLANGXX OR NOT KIT_FLAVOUR STREQUAL "native")
    return()
  endif()
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(includes)
  foreach(dir ${F_INCLUDES} ${CMAKE_BINARY_DIR}/generated)
    list(APPEND includes -I${dir})
  endforeach()
  set(headers)
  foreach(dir ${F_INCLUDES})
    file(GLOB_RECURSE found ${dir}/*.h)
    list(APPEND headers ${found})
  endforeach()
  add_custom_command(OUTPUT ${exe}
    COMMAND ${KIT_CLANGXX} -std=c++17 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${F_OPTIONS} ${includes} ${F_SOURCES} -o ${exe}
    DEPENDS ${F_SOURCES} ${headers}
    COMMENT "Building the fuzzer ${name}")
  add_custom_target(${name} ALL DEPENDS ${exe})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            sh -c "rm -rf \"$2\" && mkdir \"$2\" && exec \"$0\" -max_total_time=30 -rss_limit_mb=2048 -timeout=120 \"$2\" \"$1\""
            ${exe} ${F_SEEDS} ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
