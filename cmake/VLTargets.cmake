# Target helpers. Every folder is globbed, so adding a source file needs no
# CMake edit; a folder with no sources yet becomes an interface target so the
# dependency arrows hold from the first commit on.

function(vl_library name dir)
  cmake_parse_arguments(A "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_LIBS})
  endif()
endfunction()

# A program is built only when its folder holds a main.
function(vl_program name dir)
  cmake_parse_arguments(A "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${A_DEPS} ${A_LIBS})
  endif()
endfunction()

# One GoogleTest executable per test folder, registered with CTest. Tests run
# on the headless window backend with the repository's assets at hand.
# tests/support is shared by all of them and is not a test folder itself.
function(vl_test name dir)
  cmake_parse_arguments(A "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/support/test_env.cpp)
  target_link_libraries(${name} PRIVATE ${A_DEPS} ${A_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE VL_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             VL_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  # The environment (headless backend, asset and program folders) is set by
  # tests/support/test_env.cpp inside each program, so a test behaves the same
  # under ctest and when run by hand.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${name}.")
endfunction()
