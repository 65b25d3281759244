# Installation and packaging: the shared library with its SONAME, the public header, the two
# tools with their man pages, the docs, a pkg-config file and a CMake package
# (find_package(krconfig) gives krconfig::krconfig), and a Debian package built by CPack.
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
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/include/krconfig.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
foreach(tool krconfig_cli krsim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()
# The tools find the library beside them under the prefix, wherever the prefix is.
if(TARGET krconfig_cli)
  file(RELATIVE_PATH kr_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(krconfig_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${kr_bin_to_lib}")
endif()

# CMake package.
set(kr_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/krconfig)
install(EXPORT krconfigTargets NAMESPACE krconfig:: DESTINATION ${kr_cmakedir} COMPONENT dev)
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

# Man pages, made from their sources in docs/ and the tools' own option help.
include(${CMAKE_SOURCE_DIR}/cmake/KrManPages.cmake)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/exports.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
# The demo fleet and its device-type table, to try the tools against krsim.
install(FILES ${CMAKE_SOURCE_DIR}/fleets/demo.json ${CMAKE_SOURCE_DIR}/fleets/demo.ini
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)

# Debian package: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME krconfig)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "krconfig developers")
set(CPACK_PACKAGE_CONTACT "krconfig developers <krconfig@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "device-configuration library with its simulator and command-line host")
set(CPACK_PACKAGE_DESCRIPTION
  "libkrconfig finds networked devices by a UDP broadcast search, reads and writes their
configuration, sends device commands and pushes firmware. The package holds the library,
its C header, pkg-config and CMake files, the krconfig command-line host and the krsim
device simulator, with their man pages.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The dependencies come from the linked libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
