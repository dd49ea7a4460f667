# Build rules shared by every subsystem folder.
#
# A folder calls kalvo_subsystem(<name> DEPENDS <targets...>) and gets:
#   <name>          static library of every .cpp below the folder, except tests and test support;
#   <name>_testing  static library of the .cpp files below any `testing/` folder (test doubles,
#                   builders), never linked into libkalvo.so;
#   <name>_tests    one GoogleTest program of every `*_test.cpp` below the folder, registered
#                   with CTest.
# Sources are found by globbing so that adding a file needs no edit here.

set(KALVO_WARNINGS -Wall -Wextra)
if(KALVO_WERROR)
  list(APPEND KALVO_WARNINGS -Werror)
endif()

# Numbers must be exact: constant folding has to give the same bits as the kernels.
set(KALVO_FLOAT_FLAGS -ffp-contract=off -fno-fast-math)

function(kalvo_compile_options target)
  target_compile_options(${target} PRIVATE ${KALVO_WARNINGS} ${KALVO_FLOAT_FLAGS})
  target_compile_features(${target} PUBLIC cxx_std_23)
endfunction()

function(kalvo_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(testing_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    if(rel MATCHES "(^|/)testing/main/")
      # the shared test main, built once by support/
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
  set(deps "")
  foreach(dep IN LISTS ARG_DEPENDS)
    if(TARGET ${dep})
      list(APPEND deps ${dep})
    endif()
  endforeach()
  set(ARG_DEPENDS ${deps})

  add_library(${name} STATIC ${lib_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS} fmt::fmt Threads::Threads)
  kalvo_compile_options(${name})

  set(test_support "")
  foreach(dep IN LISTS ARG_DEPENDS)
    if(TARGET ${dep}_testing)
      list(APPEND test_support ${dep}_testing)
    endif()
  endforeach()
  if(KALVO_TESTS AND testing_sources)
    add_library(${name}_testing STATIC ${testing_sources})
    target_link_libraries(${name}_testing PUBLIC ${name} ${test_support} GTest::gtest GTest::gmock)
    kalvo_compile_options(${name}_testing)
    set(test_support ${name}_testing ${test_support})
  endif()

  if(KALVO_TESTS AND test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE kalvo_test_main ${name} ${test_support}
                          GTest::gtest GTest::gmock)
    kalvo_compile_options(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endif()
endfunction()
