# One golden test, run by CTest as `cmake -P`:
#   -DMODE=render      renders NAME with RENDER and compares it with the expected files
#                      (with -DUNOPTIMISED=ON the testing library prepares programs unoptimised)
#   -DMODE=self_check  shows that golden-compare catches an altered copy of NAME's expected files
# Other variables: COMPARE (golden-compare), SOURCE (the repository), OUT (a scratch folder),
# BLOCK and SECONDS (from goldens.txt).
set(goldens ${SOURCE}/examples/goldens)
set(expected_wav ${goldens}/${NAME}.wav)
set(expected_log ${goldens}/${NAME}.log)
file(MAKE_DIRECTORY ${OUT})

function(compare expected_wav expected_log wav log)
  execute_process(COMMAND ${COMPARE} ${expected_wav} ${expected_log} ${wav} ${log}
                  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  set(status ${status} PARENT_SCOPE)
  set(said "${said}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "render")
  set(stem ${OUT}/${NAME})
  if(UNOPTIMISED)
    set(ENV{KVT_OPTIMISE} 0)
    set(stem ${OUT}/${NAME}_unoptimised)
  endif()
  execute_process(
    COMMAND ${RENDER} ${SOURCE}/examples/projects/${NAME} - ${SECONDS} ${stem}.wav
            --block ${BLOCK} --script ${goldens}/${NAME}.script
    OUTPUT_FILE ${stem}.log RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kalvo-render failed (${status}): ${errors}")
  endif()
  compare(${expected_wav} ${expected_log} ${stem}.wav ${stem}.log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NAME}: ${said}(run scripts/regenerate-goldens only for an intended change)")
  endif()
elseif(MODE STREQUAL "self_check")
  # One sample's lowest bit flipped: found, with its frame and channel.
  execute_process(COMMAND ${COMPARE} --alter 1000 1 ${expected_wav} ${OUT}/altered.wav
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "golden-compare --alter failed")
  endif()
  compare(${expected_wav} ${expected_log} ${OUT}/altered.wav ${expected_log})
  if(NOT status EQUAL 1 OR NOT said MATCHES "first at frame 1000, channel 1: expected ")
    message(FATAL_ERROR "an altered sample was not reported by frame and channel (${status}): ${said}")
  endif()
  # A line of the log changed: found, with its number.
  file(READ ${expected_log} log)
  string(REGEX REPLACE "^frame 0: " "frame 1: " changed "${log}")
  file(WRITE ${OUT}/changed.log "${changed}")
  compare(${expected_wav} ${expected_log} ${expected_wav} ${OUT}/changed.log)
  if(NOT status EQUAL 1 OR NOT said MATCHES "the logs differ first at line 1: ")
    message(FATAL_ERROR "a changed log line was not reported (${status}): ${said}")
  endif()
  # A report that the expected log lacks (a starved stream): invalid, not compared.
  file(WRITE ${OUT}/reported.log "${log}frame 0: report 6: a stream was too slow\n")
  compare(${expected_wav} ${expected_log} ${expected_wav} ${OUT}/reported.log)
  if(NOT status EQUAL 2 OR NOT said MATCHES "invalid render, not compared")
    message(FATAL_ERROR "an unexpected report did not make the render invalid (${status}): ${said}")
  endif()
  # The expected files against themselves: equal.
  compare(${expected_wav} ${expected_log} ${expected_wav} ${expected_log})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the expected files differ from themselves: ${said}")
  endif()
else()
  message(FATAL_ERROR "MODE is render or self_check")
endif()
