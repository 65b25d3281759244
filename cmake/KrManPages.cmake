# Man pages: docs/man/NAME.1.in is the prose, the program's own --help gives the options and
# subcommands (cmake/manpage.py), so each option is described once, in the program.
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
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endfunction()

kr_man_page(krconfig_cli krconfig)
kr_man_page(krsim krsim)
