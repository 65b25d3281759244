# The Python package krconfig (python/): installed into the site directory of Debian's
# interpreter under the prefix, its examples beside the other examples. Component "python".
#
# KR_PYTHON_SITEDIR, relative to the prefix, is where the package goes: by default the directory
# the interpreter looks in for that prefix (Debian: lib/python3/dist-packages under /usr,
# lib/python3.X/dist-packages under another prefix such as /usr/local; else the interpreter's
# purelib of the prefix). Packaging may set it.
find_program(KR_DEBIAN_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KR_DEBIAN_PYTHON)
  find_program(KR_DEBIAN_PYTHON NAMES python3)
endif()
if(NOT KR_DEBIAN_PYTHON)
  message(STATUS "krconfig: no python3, the Python package is not installed")
  return()
endif()

if(NOT KR_PYTHON_SITEDIR)
  execute_process(
    COMMAND ${KR_DEBIAN_PYTHON} -c [[
import os, sys, sysconfig
prefix = sys.argv[1]
if "deb_system" in sysconfig.get_scheme_names():
    print("lib/python3/dist-packages" if prefix == "/usr"
          else "lib/python%d.%d/dist-packages" % sys.version_info[:2])
else:
    vars = {"base": prefix, "platbase": prefix}
    print(os.path.relpath(sysconfig.get_path("purelib", "posix_prefix", vars), prefix))
]] ${CMAKE_INSTALL_PREFIX}
    OUTPUT_VARIABLE kr_sitedir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kr_site_result)
  if(NOT kr_site_result EQUAL 0 OR NOT kr_sitedir)
    message(FATAL_ERROR "krconfig: ${KR_DEBIAN_PYTHON} does not name its site directory")
  endif()
  set(KR_PYTHON_SITEDIR ${kr_sitedir} CACHE STRING
    "where the Python package krconfig is installed, relative to the prefix")
endif()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/krconfig DESTINATION ${KR_PYTHON_SITEDIR}
  COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/python/examples/backup_fleet.py
  ${CMAKE_SOURCE_DIR}/python/examples/set_key.py
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/python COMPONENT python)
