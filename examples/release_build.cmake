# Configures the release tree TREE of the sources SOURCE as scripts/build does (so that either
# reuses the other's work) and builds kalvo-render in it (the shipped library and the example
# host) and the benchmarks, which the sanitizer tree leaves out: the tests build them here, where
# they are cheapest, so that a change cannot break them unseen. Run by the CTest fixture
# `kalvo_release_build`.
#
#   cmake -DSOURCE=... -DTREE=... -P release_build.cmake
set(jobs "")
if(DEFINED ENV{KALVO_JOBS} AND NOT "$ENV{KALVO_JOBS}" STREQUAL "")
  set(jobs -j $ENV{KALVO_JOBS})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${TREE} -G Ninja
                        -DCMAKE_BUILD_TYPE=Release -DKALVO_TESTS=OFF
                RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the release tree ${TREE} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE} --target kalvo-render all_benchmarks
                        ${jobs}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building kalvo-render and the benchmarks in the release tree ${TREE} failed")
endif()
