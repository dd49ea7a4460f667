# Installs the build to a fresh prefix, then builds and runs hosts of the package: through
# find_package(kalvo), a C program with a C++ file (the consumer project) and the README's
# minimal host, the text of its C block, built as C and as C++; through pkg-config, the same C
# program and C++ file. Both minimal hosts run on the demo project (SOURCE, the repository): each
# must play the clip to its end, not silent.
set(prefix ${WORK}/prefix)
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
                          ${flags} -o ${WORK}/pkg_consumer RESULT_VARIABLE status)
endif()
if(status EQUAL 0)
  set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
  execute_process(COMMAND ${WORK}/pkg_consumer RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the pkg-config host failed")
endif()
