# Build rules shared by every subsystem folder.
#
# A folder calls kalvo_subsystem(<name> DEPENDS <targets...>) and gets:
#   <name>          static library of every .cpp below the folder, except tests and test support;
#   <name>_testing  static library of the .cpp files below any `testing/` folder (test doubles,
#                   builders), never linked into libkalvo.so; built for the tests, and for a
#                   benchmark only when that benchmark links it;
#   <name>_tests    one GoogleTest program of every `*_test.cpp` below the folder, registered
#                   with CTest;
#   <name>_threaded_tests
#                   one GoogleTest program of every `*_threaded_test.cpp` below the folder: the
#                   tests that start threads, registered with the CTest label `threaded`. The
#                   ThreadSanitizer tree (KALVO_THREADED_TESTS_ONLY) builds only these, through the
#                   target `all_threaded_tests`.
#   <name>_soak_tests
#                   one GoogleTest program of every `*_soak_test.cpp` below the folder: long
#                   seeded runs of the sanitizer build, registered with the CTest label `soak`,
#                   which the main suite leaves to a stage of its own (scripts/test); its tests
#                   may start threads, as the threaded programs' may (a soak drives a device
#                   loop or a stream worker), but the ThreadSanitizer tree does not build it.
#                   The target `all_soak_tests` builds them all.
# Sources are found by globbing so that adding a file needs no edit here. Every name under
# DEPENDS must be a target already: subsystems are added lowest first (the top-level
# CMakeLists.txt), so a misspelt name or one added later stops the configure.

set(KALVO_WARNINGS -Wall -Wextra)
if(KALVO_WERROR)
  list(APPEND KALVO_WARNINGS -Werror)
endif()

# Numbers must be exact: constant folding has to give the same bits as the kernels. No code reads
# `errno` after a math call, so the math functions need not set it: `sqrt` then compiles to the
# instruction (and vectorises) instead of calling the library for negative inputs, with the same
# results. Benchmarks take the same flags, so their baselines are compiled alike.
set(KALVO_FLOAT_FLAGS -ffp-contract=off -fno-fast-math -fno-math-errno)

# Loops start on a 32-byte boundary. Otherwise where a kernel's vector loop lands decides its
# speed: a short loop whose body straddles a 64-byte line ran at about half speed (Clamp of a
# stream between two scalars at 1.8–2 times its plain loop, the same instructions), and the
# figure moved with any change elsewhere in the library.
set(KALVO_CODE_FLAGS -falign-loops=32)

# g++ collects its garbage from 128 MB of heap on; our heaviest translation units peak near
# 1.5 GB, so it collected several times in each for nothing: from 2 GB on, the same code is
# compiled 10–12 % faster (the objects differ only in the recorded command line).
set(KALVO_COMPILER_FLAGS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KALVO_COMPILER_FLAGS --param=ggc-min-heapsize=2097152)
endif()

function(kalvo_compile_options target)
  target_compile_options(${target} PRIVATE ${KALVO_WARNINGS} ${KALVO_FLOAT_FLAGS}
                         ${KALVO_CODE_FLAGS} ${KALVO_COMPILER_FLAGS})
  target_compile_features(${target} PUBLIC cxx_std_23)
endfunction()

# Headers that nearly every source of a kind includes, compiled once: one precompiled header for
# the libraries and one for the tests and their support, each built by a target of its own and
# reused by every target of that kind (reuse needs the same flags, which kalvo_compile_options
# gives them all).
include(${CMAKE_CURRENT_LIST_DIR}/library_pch.cmake)
set(KALVO_TEST_PCH ${KALVO_LIBRARY_PCH} <functional> <gtest/gtest.h> <gmock/gmock.h>)

# Everything on the test side (test programs, their main, the test-support libraries, the test
# header) is compiled as position-independent executable code, so that they all can share the
# precompiled header; libraries and executables would otherwise differ in -fPIC and -fPIE.
#
# KALVO_TEST_SIDE_OPTIONS are compile options of the test side alone, after the tree's own: the
# sanitizer tree (scripts/test) leaves the undefined-behaviour checks out of the tests' own code
# and keeps them in the library's, where the behaviour under test lives.
set(KALVO_TEST_SIDE_OPTIONS "" CACHE STRING
    "Compile options of the test programs and their support only (a list)")
function(kalvo_test_side target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -fPIE ${KALVO_TEST_SIDE_OPTIONS})
endfunction()

# With KALVO_UNITY, `target` compiles its sources in groups of sixteen, each group as one file: the
# headers and the templates they share are compiled once a group instead of once a source, which
# makes a library about three times cheaper to compile and a test program more than twice (groups
# of sixteen cost a sixth less than groups of eight, and still give two cores work). Names
# at namespace scope (those in anonymous namespaces too) must therefore be unique within their
# library or test program, and a `using namespace` at file scope reaches the files after it.
set(KALVO_UNITY_BATCH 16)
function(kalvo_unity target)
  if(KALVO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KALVO_UNITY_BATCH})
  endif()
endfunction()

# Reuses the precompiled header of `pch` in `target`.
function(kalvo_reuse_pch target pch)
  if(KALVO_PCH)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

function(kalvo_pch_target name headers)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/${name}.cpp
       CONTENT "// Compiles the precompiled header that the other targets reuse.\n")
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  target_link_libraries(${name} PUBLIC fmt::fmt Threads::Threads ${ARGN})
  kalvo_compile_options(${name})
  target_precompile_headers(${name} PRIVATE ${${headers}})
endfunction()

if(KALVO_PCH)
  kalvo_pch_target(kalvo_library_pch KALVO_LIBRARY_PCH)
  if(KALVO_TESTS OR KALVO_BENCH)
    kalvo_pch_target(kalvo_test_pch KALVO_TEST_PCH GTest::gtest GTest::gmock)
    kalvo_test_side(kalvo_test_pch)
  endif()
endif()

if(KALVO_TESTS)
  add_custom_target(all_threaded_tests)
  add_custom_target(all_soak_tests)
endif()

# One GoogleTest program `program` of `sources`, linked with `libraries`, registered with CTest
# under `labels` (may be empty).
function(kalvo_test_program program sources libraries labels)
  add_executable(${program} ${sources})
  # The counting hooks are linked directly: an object library's files reach only the targets that
  # link it themselves.
  target_link_libraries(${program} PRIVATE kalvo_test_main kalvo_counting_hooks ${libraries}
                        GTest::gtest GTest::gmock)
  kalvo_compile_options(${program})
  kalvo_test_side(${program})
  kalvo_unity(${program})
  kalvo_reuse_pch(${program} kalvo_test_pch)
  if("threaded" IN_LIST labels OR "soak" IN_LIST labels)
    target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/support/testing/main/threads_allowed.cpp)
  endif()
  if(labels)
    gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTIES LABELS "${labels}")
  else()
    gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

function(kalvo_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  foreach(dep IN LISTS ARG_DEPENDS)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR
              "kalvo_subsystem(${name}): DEPENDS names `${dep}`, which is not a target; a subsystem "
              "depends only on subsystems added before it, in the order of the top-level "
              "CMakeLists.txt")
    endif()
  endforeach()

  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(testing_sources "")
  set(test_sources "")
  set(threaded_test_sources "")
  set(soak_test_sources "")
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    if(rel MATCHES "(^|/)testing/main/")
      # the shared test main, built once by support/
    elseif(rel MATCHES "_threaded_test\\.cpp$")
      list(APPEND threaded_test_sources ${src})
    elseif(rel MATCHES "_soak_test\\.cpp$")
      list(APPEND soak_test_sources ${src})
    elseif(rel MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(rel MATCHES "(^|/)testing/")
      list(APPEND testing_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(NOT lib_sources)
    return()  # a folder without code yet
  endif()

  add_library(${name} STATIC ${lib_sources})
  kalvo_unity(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS} fmt::fmt Threads::Threads)
  kalvo_compile_options(${name})
  kalvo_reuse_pch(${name} kalvo_library_pch)

  set(test_support "")
  foreach(dep IN LISTS ARG_DEPENDS)
    if(TARGET ${dep}_testing)
      list(APPEND test_support ${dep}_testing)
    endif()
  endforeach()
  if((KALVO_TESTS OR KALVO_BENCH) AND testing_sources)
    if(KALVO_TESTS)
      add_library(${name}_testing STATIC ${testing_sources})
    else()
      add_library(${name}_testing STATIC EXCLUDE_FROM_ALL ${testing_sources})
    endif()
    target_link_libraries(${name}_testing PUBLIC ${name} ${test_support} GTest::gtest GTest::gmock)
    kalvo_compile_options(${name}_testing)
    kalvo_test_side(${name}_testing)
    kalvo_unity(${name}_testing)
    kalvo_reuse_pch(${name}_testing kalvo_test_pch)
    set(test_support ${name}_testing ${test_support})
  endif()

  if(KALVO_TESTS AND test_sources AND NOT KALVO_THREADED_TESTS_ONLY)
    kalvo_test_program(${name}_tests "${test_sources}" "${name};${test_support}" "")
  endif()
  if(KALVO_TESTS AND soak_test_sources AND NOT KALVO_THREADED_TESTS_ONLY)
    kalvo_test_program(${name}_soak_tests "${soak_test_sources}" "${name};${test_support}" soak)
    add_dependencies(all_soak_tests ${name}_soak_tests)
  endif()
  if(KALVO_TESTS AND threaded_test_sources)
    kalvo_test_program(${name}_threaded_tests "${threaded_test_sources}"
                       "${name};${test_support}" threaded)
    add_dependencies(all_threaded_tests ${name}_threaded_tests)
  endif()
endfunction()
