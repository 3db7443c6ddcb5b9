# The installed package: the exported folder libraries, the CMake package
# (find_package(Vellora 0.1)), the pkg-config file and the generated headers.
# The folder libraries install their own headers and files (vl_library).

include(CMakePackageConfigHelpers)

set(VL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vellora)
get_property(vl_libs GLOBAL PROPERTY VL_EXPORTED_LIBRARIES)

# Libraries built with the sanitizers need the sanitizers' run time in every
# program that links them, so the installed targets ask for it too.
if(VL_SANITIZE)
  set(VL_SANITIZE_LINK_FLAGS -fsanitize=address,undefined)
  target_link_options(vl_common INTERFACE $<INSTALL_INTERFACE:${VL_SANITIZE_LINK_FLAGS}>)
endif()

# The umbrella target: every folder library, for programs that use the whole pack.
add_library(vl_pack INTERFACE)
target_link_libraries(vl_pack INTERFACE ${vl_libs})
set_target_properties(vl_pack PROPERTIES EXPORT_NAME Vellora)
install(TARGETS vl_pack EXPORT VelloraTargets)

install(FILES ${VL_GENERATED_INCLUDE_DIR}/common/vlversion.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vellora/common)

install(EXPORT VelloraTargets NAMESPACE Vellora:: DESTINATION ${VL_CMAKE_DIR})
configure_package_config_file(cmake/VelloraConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/VelloraConfig.cmake INSTALL_DESTINATION ${VL_CMAKE_DIR})
# 0.x releases promise compatibility within a minor version only.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VelloraConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/VelloraConfig.cmake
              ${CMAKE_BINARY_DIR}/package/VelloraConfigVersion.cmake
        DESTINATION ${VL_CMAKE_DIR})

# pkg-config: the libraries from the top of the dependency arrows down. The
# framework (forms) and the window library call each other (the application
# picks its backend from the window library), so a static link takes the two
# as one group; pkg-config drops a library named twice, so repeating it would
# not do. The window library comes second in the group, so a shared link with
# --as-needed keeps it for the framework's calls. Static libraries need their
# dependencies on every link line, so these are public requirements then;
# shared libraries carry them along and keep them private.
set(VL_PC_LIBS "")
list(REVERSE vl_libs)
foreach(lib IN LISTS vl_libs)
  get_target_property(type ${lib} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR lib STREQUAL "vl_platform_window")
    continue()
  endif()
  if(lib STREQUAL "vl_platform_forms" AND TARGET vl_platform_window)
    get_target_property(window_type vl_platform_window TYPE)
    if(window_type STREQUAL "INTERFACE_LIBRARY")
      string(APPEND VL_PC_LIBS " -l${lib}")
    else()
      string(APPEND VL_PC_LIBS " -Wl,--start-group -l${lib} -lvl_platform_window -Wl,--end-group")
    endif()
  else()
    string(APPEND VL_PC_LIBS " -l${lib}")
  endif()
endforeach()
# The libraries' own link options (a symbol a library asks every program to
# pull in, say) go first, before the libraries they pull from.
set(vl_pc_link_options "")
foreach(lib IN LISTS vl_libs)
  get_target_property(opts ${lib} INTERFACE_LINK_OPTIONS)
  foreach(opt IN LISTS opts)
    if(opt MATCHES "^LINKER:")
      string(REGEX REPLACE "^LINKER:" "-Wl," opt "${opt}")
      string(APPEND vl_pc_link_options " ${opt}")
    elseif(opt AND NOT opt MATCHES "^\\$<" AND NOT opt MATCHES "-NOTFOUND$")
      string(APPEND vl_pc_link_options " ${opt}")
    endif()
  endforeach()
endforeach()
string(STRIP "${vl_pc_link_options} ${VL_PC_LIBS}" VL_PC_LIBS)
string(REGEX REPLACE "  +" " " VL_PC_LIBS "${VL_PC_LIBS}")
if(VL_SANITIZE)
  string(APPEND VL_PC_LIBS " ${VL_SANITIZE_LINK_FLAGS}")
endif()
if(BUILD_SHARED_LIBS)
  set(VL_PC_REQUIRES "Requires.private")
else()
  set(VL_PC_REQUIRES "Requires")
endif()
# The prefix as seen from the folder of vellora.pc, so the tree can move.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH VL_PC_PREFIX /vl/${CMAKE_INSTALL_LIBDIR}/pkgconfig /vl)
  string(REGEX REPLACE "/$" "" VL_PC_PREFIX "${VL_PC_PREFIX}")
  set(VL_PC_PREFIX "\${pcfiledir}/${VL_PC_PREFIX}")
endif()
configure_file(cmake/vellora.pc.in ${CMAKE_BINARY_DIR}/package/vellora.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/vellora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
