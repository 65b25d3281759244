# The Windows build (toolchain cmake/mingw-i686.cmake): krconfig.dll with its stdcall exports
# under the names of its module-definition file, its import library, the export-table check,
# and the programs that test it under Wine (tests/win32/). The simulator, the command-line host
# and the POSIX tests are not part of it.
set(KR_CJSON_SOURCE_DIR "" CACHE PATH "The unpacked cJSON source package (apt-get source cjson)")
if(NOT EXISTS "${KR_CJSON_SOURCE_DIR}/cJSON.c" OR NOT EXISTS "${KR_CJSON_SOURCE_DIR}/cJSON.h")
  message(FATAL_ERROR "KR_CJSON_SOURCE_DIR must name the unpacked cJSON source (scripts/windows-build)")
endif()
file(COPY "${KR_CJSON_SOURCE_DIR}/cJSON.h" DESTINATION "${CMAKE_BINARY_DIR}/cjson-include/cjson")
include_directories("${CMAKE_BINARY_DIR}/cjson-include")
# cJSON's functions keep __stdcall; which of them the DLL exports, and how, the .def file says.
add_compile_definitions(CJSON_HIDE_SYMBOLS _WIN32_WINNT=0x0600 WIN32_LEAN_AND_MEAN NOMINMAX)
# Every program and the DLL carry their own C and C++ runtime and threads library.
add_link_options(-static)
set(KR_SYSTEM_LIBS ws2_32 iphlpapi)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KR_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
find_program(KR_DLLTOOL i686-w64-mingw32-dlltool REQUIRED)

function(kr_windows_library)
  set(exports ${CMAKE_SOURCE_DIR}/cmake/win32/exports.py)
  set(headers ${CMAKE_SOURCE_DIR}/include/krconfig.h ${KR_CJSON_SOURCE_DIR}/cJSON.h)
  set(def ${CMAKE_BINARY_DIR}/krconfig.def)
  set(implib_def ${CMAKE_BINARY_DIR}/krconfig-import.def)
  add_custom_command(OUTPUT ${def} ${implib_def} ${CMAKE_BINARY_DIR}/krconfig-exports.inc
    COMMAND Python3::Interpreter ${exports} def ${headers} ${def}
    COMMAND Python3::Interpreter ${exports} implib ${headers} ${implib_def}
    COMMAND Python3::Interpreter ${exports} names ${headers} ${CMAKE_BINARY_DIR}/krconfig-exports.inc
    DEPENDS ${exports} ${headers} VERBATIM)
  add_library(krconfig SHARED ${KR_API_SOURCES}
    ${CMAKE_SOURCE_DIR}/platform/win32/dll/DllMain.cpp ${KR_CJSON_SOURCE_DIR}/cJSON.c ${def})
  target_include_directories(krconfig PUBLIC ${CMAKE_SOURCE_DIR}/include PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(krconfig PRIVATE kr_manager kr_at kr_update kr_catalog)
  target_compile_definitions(krconfig PRIVATE KR_BUILDING_LIBRARY)
  target_link_options(krconfig PRIVATE -Wl,--no-undefined)
  # CMake would call it libkrconfig.dll.
  set_target_properties(krconfig PROPERTIES PREFIX "" OUTPUT_NAME krconfig)
  # The linker's import library would offer the plain names; hosts compiled with the header
  # call Name@N. The export table must hold exactly the expected names.
  add_custom_command(TARGET krconfig POST_BUILD
    COMMAND ${KR_DLLTOOL} -d ${implib_def} -l $<TARGET_LINKER_FILE:krconfig>
    COMMAND ${KR_OBJDUMP} -p $<TARGET_FILE:krconfig> > ${CMAKE_BINARY_DIR}/krconfig-exports.txt
    COMMAND Python3::Interpreter ${exports} check ${headers} ${CMAKE_BINARY_DIR}/krconfig-exports.txt
    VERBATIM)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/win32 ${CMAKE_BINARY_DIR}/tests-win32)
endfunction()
