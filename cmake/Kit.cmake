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
