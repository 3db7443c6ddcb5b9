# Target helpers. Every folder is globbed, so adding a source file needs no
# CMake edit; a folder with no sources yet becomes an interface target so the
# dependency arrows hold from the first commit on.

include(GNUInstallDirs)

# Installed programs find the pack's shared libraries through a run path
# relative to themselves, and the libraries find each other beside them, so
# an installed tree still runs after it is moved.
if(BUILD_SHARED_LIBS AND NOT DEFINED CMAKE_INSTALL_RPATH)
  file(RELATIVE_PATH vl_bin_to_lib /vl/${CMAKE_INSTALL_BINDIR} /vl/${CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${vl_bin_to_lib}")
  set(VL_LIBRARY_INSTALL_RPATH "$ORIGIN")
endif()

# The folder libraries are static unless BUILD_SHARED_LIBS is on. Each one is
# installed with the headers of its folder (a glob at install time, so a new
# header needs no CMake edit either) and exported as Vellora::<folder>, the
# folder path with "_" for "/" (Vellora::view, Vellora::platform_gdi, ...).
function(vl_library name dir)
  cmake_parse_arguments(A "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  # Inside the build the headers are found under src/ and the generated ones
  # under build/include/. Installed, both <vellora/view/velloraview.h> and the
  # pack's own "view/velloraview.h" form resolve (see docs/embedding.md).
  set(incs $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/src> $<BUILD_INTERFACE:${VL_GENERATED_INCLUDE_DIR}>)
  if(srcs)
    add_library(${name} ${srcs})
    target_include_directories(${name} PUBLIC ${incs})
    target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_LIBS})
    vl_limit_exports(${name})
    if(DEFINED VL_LIBRARY_INSTALL_RPATH)
      set_target_properties(${name} PROPERTIES INSTALL_RPATH "${VL_LIBRARY_INSTALL_RPATH}")
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${incs})
    target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_LIBS})
  endif()
  string(REGEX REPLACE "^src/" "" folder "${dir}")
  string(REPLACE "/" "_" export_name "${folder}")
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${export_name} VERSION ${PROJECT_VERSION}
                                           SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  install(TARGETS ${name} EXPORT VelloraTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR}/vellora)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vellora/${folder}
          FILES_MATCHING PATTERN "*.h")
  set_property(GLOBAL APPEND PROPERTY VL_EXPORTED_LIBRARIES ${name})
endfunction()

# A shared folder library exports the pack's API only: the names of the
# global namespace that begin with a capital (the T, E and VL names and the
# framework's functions), their vtables, type information and thunks, and the
# global operators. What the compiler instantiates from the standard library
# stays inside each library.
function(vl_limit_exports name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_options(${name} PRIVATE "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/vellora.map")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/vellora.map)
  endif()
endfunction()

# A program is built only when its folder holds a main; it is installed to bin/.
# Its sources are the folder's .cpp files, subfolders included; with
# NO_RECURSE only the folder's own files, so that another program may live in
# a subfolder (src/app holds the demo, src/app/annotate the annotation program).
function(vl_program name dir)
  cmake_parse_arguments(A "NO_RECURSE" "" "DEPS;LIBS" ${ARGN})
  if(A_NO_RECURSE)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  endif()
  if(srcs)
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${A_DEPS} ${A_LIBS})
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
