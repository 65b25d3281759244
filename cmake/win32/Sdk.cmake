# The Windows SDK archive: cpack -G ZIP in the mingw build folder (tests/win32/sdk-test checks
# it). It holds
#   bin/krconfig.dll           the DLL
#   lib/libkrconfig.dll.a      the import library for mingw-w64's linker
#   lib/krconfig.lib           the import library for Microsoft's linker (llvm-dlltool)
#   lib/krconfig.def           the DLL's module-definition file: its export names
#   include/krconfig.h         the header; include/cjson/cJSON.h for the cJSON exports
#   README-windows.txt         calling convention, export names, linking, C# and VB declarations
#   doc/                       the exports' reference, the README and the licences
find_program(KR_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
  REQUIRED)
set(kr_sdk ${CMAKE_SOURCE_DIR}/cmake/win32/sdk.py)
set(kr_sdk_headers ${CMAKE_SOURCE_DIR}/include/krconfig.h ${KR_CJSON_SOURCE_DIR}/cJSON.h)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/krconfig.lib ${CMAKE_BINARY_DIR}/krconfig-msvc.def
  COMMAND Python3::Interpreter ${kr_sdk} msvc-def ${kr_sdk_headers} ${CMAKE_BINARY_DIR}/krconfig-msvc.def
  COMMAND ${KR_LLVM_DLLTOOL} -m i386 -d ${CMAKE_BINARY_DIR}/krconfig-msvc.def
    -l ${CMAKE_BINARY_DIR}/krconfig.lib
  DEPENDS ${kr_sdk} ${CMAKE_SOURCE_DIR}/cmake/win32/exports.py ${kr_sdk_headers}
  COMMENT "Making krconfig.lib, the import library for Microsoft's linker" VERBATIM)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/README-windows.txt
  COMMAND Python3::Interpreter ${kr_sdk} readme ${CMAKE_SOURCE_DIR}/packaging/windows/README-windows.txt.in
    ${CMAKE_SOURCE_DIR}/include/krconfig.h ${CMAKE_BINARY_DIR}/README-windows.txt
  DEPENDS ${kr_sdk} ${CMAKE_SOURCE_DIR}/packaging/windows/README-windows.txt.in
    ${CMAKE_SOURCE_DIR}/include/krconfig.h VERBATIM)
add_custom_target(sdk_files ALL DEPENDS ${CMAKE_BINARY_DIR}/krconfig.lib
  ${CMAKE_BINARY_DIR}/README-windows.txt)

install(TARGETS krconfig RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES ${CMAKE_BINARY_DIR}/krconfig.lib DESTINATION lib)
install(FILES ${CMAKE_BINARY_DIR}/krconfig.def DESTINATION lib)
install(FILES ${CMAKE_SOURCE_DIR}/include/krconfig.h DESTINATION include)
install(FILES ${KR_CJSON_SOURCE_DIR}/cJSON.h DESTINATION include/cjson)
install(FILES ${CMAKE_BINARY_DIR}/README-windows.txt DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/docs/exports.md ${CMAKE_SOURCE_DIR}/README.md
  ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION doc)
install(FILES ${KR_CJSON_SOURCE_DIR}/LICENSE DESTINATION doc RENAME cJSON-LICENSE)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME krconfig)
set(CPACK_PACKAGE_VENDOR "the krconfig developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME krconfig-sdk-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
