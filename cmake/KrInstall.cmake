# Installation and packaging: the shared library with its SONAME, the public header, the two
# tools with their man pages, the docs, a pkg-config file and a CMake package
# (find_package(krconfig) gives krconfig::krconfig, from an install or from the build tree),
# and the Debian packages (packaging/debian, scripts/debian-packages).
#
# Install components, one per Debian package:
#   library  the shared library                                       libkrconfig0
#   dev      header, .so link, pkg-config and CMake files, man3 pages  libkrconfig-dev
#   tools    krconfig and krsim with their man pages, docs, examples  krconfig
#   python   the Python package                                       python3-krconfig
#   license  the licence text (the packages carry it as their copyright file)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The ABI version: the major number of the project version (and of the header's KR_VERSION_MAJOR).
set(KR_SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(krconfig PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${KR_SOVERSION})
# Hosts of an installed tree find the header under the prefix, not in the source tree.
set_property(TARGET krconfig PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS krconfig EXPORT krconfigTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/include/krconfig.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
foreach(tool krconfig_cli krsim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
# The tools find the library beside them under the prefix, wherever the prefix is (the Debian
# packages remove the search path: there the library is in the system's directory).
if(TARGET krconfig_cli)
  file(RELATIVE_PATH kr_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(krconfig_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${kr_bin_to_lib}")
endif()

# CMake package, for an install and for the build tree (krconfig_DIR=build): the same config
# file, with the targets exported for each.
set(kr_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/krconfig)
install(EXPORT krconfigTargets NAMESPACE krconfig:: DESTINATION ${kr_cmakedir} COMPONENT dev)
export(EXPORT krconfigTargets NAMESPACE krconfig:: FILE ${CMAKE_BINARY_DIR}/krconfigTargets.cmake)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/krconfigConfig.cmake.in
  ${CMAKE_BINARY_DIR}/krconfigConfig.cmake INSTALL_DESTINATION ${kr_cmakedir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/krconfigConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/krconfigConfig.cmake ${CMAKE_BINARY_DIR}/krconfigConfigVersion.cmake
  DESTINATION ${kr_cmakedir} COMPONENT dev)

# pkg-config file; its paths are relative to its own place, so a moved prefix still works.
file(RELATIVE_PATH kr_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
set(KR_PC_PREFIX "\${pcfiledir}/${kr_pc_to_prefix}")
string(REGEX REPLACE "/$" "" KR_PC_PREFIX "${KR_PC_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/krconfig.pc.in ${CMAKE_BINARY_DIR}/krconfig.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/krconfig.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Man pages: section 1 made from their sources in docs/man/ and the tools' own option help,
# section 3 from docs/exports.md.
include(${CMAKE_SOURCE_DIR}/cmake/KrManPages.cmake)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/exports.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
# The demo fleet and its device-type table, to try the tools against krsim.
install(FILES ${CMAKE_SOURCE_DIR}/fleets/demo.json ${CMAKE_SOURCE_DIR}/fleets/demo.ini
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT tools)

# The Debian packages, made from this build tree: cmake --build build --target deb (the .deb
# files land in build/debian/).
add_custom_target(deb
  COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/debian-packages --build-dir ${CMAKE_BINARY_DIR}
    --output ${CMAKE_BINARY_DIR}/debian --no-build
  USES_TERMINAL VERBATIM)
foreach(t krconfig krconfig_cli krsim man_krconfig man_krsim man3)
  if(TARGET ${t})
    add_dependencies(deb ${t})
  endif()
endforeach()
