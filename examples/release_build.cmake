# Configures the release tree TREE of the sources SOURCE as scripts/build does (so that either
# reuses the other's work) and builds kalvo-render in it: the shipped library and the example
# host, nothing else. Run by the CTest fixture `kalvo_release_build`.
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
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE} --target kalvo-render ${jobs}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building kalvo-render in the release tree ${TREE} failed")
endif()
