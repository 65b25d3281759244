# The build as a distribution makes it, for the native (ELF) builds: hardened code and the
# multiarch library directory. Included before any target is defined; the install rules and
# the packages are in cmake/KrInstall.cmake.
#
# Hardening as Debian's dpkg-buildflags gives it: stack protector, read-only relocations bound
# at load time, and the checked string and memory functions of glibc. Those need optimisation,
# so the optimised builds get them (not the sanitizer and fuzzing builds, whose own checks they
# would hide), and the tests' own code, compiled without optimisation, goes without.
option(KR_HARDEN "Build with the hardening flags of a distribution package" ON)
if(KR_HARDEN AND NOT WIN32)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  if(NOT KR_SANITIZE AND NOT KR_TSAN AND NOT KR_LIBFUZZER)
    set(kr_optimised $<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>)
    add_compile_options($<${kr_optimised}:-U_FORTIFY_SOURCE> $<${kr_optimised}:-D_FORTIFY_SOURCE=2>)
    if(KR_TEST_CODE_OPTIONS)
      list(APPEND KR_TEST_CODE_OPTIONS -U_FORTIFY_SOURCE)
    endif()
  endif()
endif()

# Debian and its derivatives keep libraries in lib/<triplet> (GNUInstallDirs chooses it only
# for the prefix /usr): the same directory under any prefix, so that the packages, an install
# under /usr/local and a scratch prefix look alike.
# A value that GNUInstallDirs chose before (an older build tree) is replaced; one given on the
# command line is kept.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  get_property(kr_libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR
     (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND kr_libdir_help MATCHES "^Object code libraries"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
      "Object code libraries (lib/<multiarch triplet>)" FORCE)
  endif()
endif()
