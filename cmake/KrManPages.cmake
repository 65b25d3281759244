# Man pages: docs/man/NAME.1.in is the prose, the program's own --help gives the options and
# subcommands (cmake/manpage.py), so each option is described once, in the program. The
# section-3 pages, one per export and krconfig(3), are made from docs/exports.md
# (cmake/exportman.py), so the reference and the pages cannot differ.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

function(kr_man_page target name)
  if(NOT TARGET ${target} OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(src ${CMAKE_SOURCE_DIR}/docs/man/${name}.1.in)
  set(out ${CMAKE_BINARY_DIR}/man/${name}.1)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/manpage.py
      --program $<TARGET_FILE:${target}> --source ${src} --output ${out}
      --version ${PROJECT_VERSION}
    DEPENDS ${target} ${src} ${CMAKE_SOURCE_DIR}/cmake/manpage.py
    COMMENT "Making the man page ${name}.1" VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()

kr_man_page(krconfig_cli krconfig)
kr_man_page(krsim krsim)

# Section 3: the pages of whatever exports docs/exports.md describes, in build/man/man3/.
set(kr_man3 ${CMAKE_BINARY_DIR}/man/man3)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/man3.stamp
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/exportman.py
    --source ${CMAKE_SOURCE_DIR}/docs/exports.md --output ${kr_man3} --version ${PROJECT_VERSION}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/man/man3.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/exports.md ${CMAKE_SOURCE_DIR}/cmake/exportman.py
  COMMENT "Making the section-3 man pages from docs/exports.md" VERBATIM)
add_custom_target(man3 ALL DEPENDS ${CMAKE_BINARY_DIR}/man/man3.stamp)
install(DIRECTORY ${kr_man3}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev
  FILES_MATCHING PATTERN "*.3")
