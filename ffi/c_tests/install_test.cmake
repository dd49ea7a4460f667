# Installs the build to a fresh prefix, then builds hosts of the package and runs each by the run
# path it was linked with (LD_LIBRARY_PATH is cleared, so a host that lacks one does not start):
# - through find_package(kalvo): a C program with a C++ file (the consumer project), and the
#   README's minimal host, the text of its C block, built as C and as C++;
# - through pkg-config: the same C program and C++ file, and the minimal host built by the
#   README's own pkg-config line, which sh runs as it stands (its `cc` adds the test build's
#   compiler flags).
# Each minimal host runs on the demo project (SOURCE, the repository): it must play the clip to
# its end, not silent.
set(prefix ${WORK}/prefix)
unset(ENV{LD_LIBRARY_PATH})
file(REMOVE_RECURSE ${WORK})
file(READ ${SOURCE}/README.md readme)
string(FIND "${readme}" "\n```c\n" block_start)
if(block_start EQUAL -1)
  message(FATAL_ERROR "README.md holds no C block")
endif()
math(EXPR block_start "${block_start} + 6")
string(SUBSTRING "${readme}" ${block_start} -1 minimal_host)
string(FIND "${minimal_host}" "\n```" block_end)
string(SUBSTRING "${minimal_host}" 0 ${block_end} minimal_host)
file(WRITE ${WORK}/minimal_host.c "${minimal_host}\n")

# The README's two pkg-config lines, "Using kalvo"'s and the minimal host's: the same command.
string(REGEX MATCH "\n    cc host\\.c [^\n]*" host_line "${readme}")
string(REGEX MATCH "\n    cc minimal\\.c [^\n]*" minimal_line "${readme}")
if(NOT host_line OR NOT minimal_line)
  message(FATAL_ERROR "README.md holds no pkg-config line for host.c or for minimal.c")
endif()
string(STRIP "${host_line}" host_line)
string(STRIP "${minimal_line}" minimal_line)
string(REPLACE "cc host.c " "cc minimal.c " host_line "${host_line}")
if(NOT host_line STREQUAL minimal_line)
  message(FATAL_ERROR "README.md's pkg-config lines differ:\n${host_line}\n${minimal_line}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()

# Runs the minimal host `program`, built by `route`, on the demo.
function(expect_played program route)
  execute_process(COMMAND ${program} ${SOURCE}/examples/projects/demo
                  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  set(played "^peak 0\\.[0-9]+; the voice ended after [0-9]+ blocks\n$")
  if(NOT status EQUAL 0 OR NOT said MATCHES "${played}")
    message(FATAL_ERROR "the README's minimal host built ${route} failed (${status}): ${said}")
  endif()
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer -G Ninja
                        -DCMAKE_PREFIX_PATH=${prefix} -DMINIMAL_HOST=${WORK}/minimal_host.c
                        "-DCMAKE_C_FLAGS=${C_FLAGS}"
                        "-DCMAKE_CXX_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(status EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/consumer RESULT_VARIABLE status
                  OUTPUT_VARIABLE said ERROR_VARIABLE said)
endif()
if(status EQUAL 0)
  execute_process(COMMAND ${WORK}/consumer/consumer RESULT_VARIABLE status
                  OUTPUT_VARIABLE said ERROR_VARIABLE said)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the find_package host failed (${status}):\n${said}")
endif()
expect_played(${WORK}/consumer/minimal_host "with CMake as C")
expect_played(${WORK}/consumer/minimal_host_cpp "with CMake as C++")

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs kalvo OUTPUT_VARIABLE flags
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(status EQUAL 0)
  execute_process(COMMAND pkg-config --variable=libdir kalvo OUTPUT_VARIABLE libdir
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know kalvo")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS}")
execute_process(COMMAND ${C_COMPILER} ${c_flags} -std=c11 -c ${CONSUMER}/main.c ${flags}
                        -o ${WORK}/main.o RESULT_VARIABLE status)
if(status EQUAL 0)
  execute_process(COMMAND ${CXX_COMPILER} ${c_flags} -c ${CONSUMER}/header_in_cpp.cpp ${flags}
                          -o ${WORK}/header_in_cpp.o RESULT_VARIABLE status)
endif()
if(status EQUAL 0)
  execute_process(COMMAND ${CXX_COMPILER} ${c_flags} ${WORK}/main.o ${WORK}/header_in_cpp.o
                          ${flags} -Wl,-rpath,${libdir} -o ${WORK}/pkg_consumer
                  RESULT_VARIABLE status)
endif()
if(status EQUAL 0)
  execute_process(COMMAND ${WORK}/pkg_consumer RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the pkg-config host failed")
endif()

file(MAKE_DIRECTORY ${WORK}/pkg_config)
file(WRITE ${WORK}/pkg_config/minimal.c "${minimal_host}\n")
set(ENV{KALVO_CC} ${C_COMPILER})
set(ENV{KALVO_CC_FLAGS} "${C_FLAGS} ${LINK_FLAGS}")
execute_process(COMMAND sh -c "cc() { \"\$KALVO_CC\" \$KALVO_CC_FLAGS \"\$@\"; }\n${minimal_line}"
                WORKING_DIRECTORY ${WORK}/pkg_config RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README's pkg-config line failed (${status}): ${minimal_line}")
endif()
expect_played(${WORK}/pkg_config/a.out "with pkg-config")
