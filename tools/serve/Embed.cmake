# Writes the page's files into a C++ source as byte arrays (see PageAssets.h):
#   cmake -DOUT=PageAssets.cpp -DFILES="index.html|app.js|style.css" -P Embed.cmake
string(REPLACE "|" ";" FILES "${FILES}")
set(arrays "")
set(rows "")
set(i 0)
foreach(f ${FILES})
  get_filename_component(name ${f} NAME)
  get_filename_component(ext ${f} EXT)
  if(name STREQUAL "index.html")
    set(path "/")
  else()
    set(path "/${name}")
  endif()
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "Embed.cmake: no content type for ${name}")
  endif()
  file(READ ${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${i}[] = {${bytes}};\n")
  string(APPEND rows "    {\"${path}\", \"${type}\", kFile${i}, sizeof kFile${i}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from tools/serve/page by Embed.cmake: do not edit.
#include \"serve/PageAssets.h\"

namespace serve
{
namespace
{
${arrays}} // namespace

const PageAsset kPageAssets[] = {
${rows}};
const size_t kPageAssetCount = ${i};

} // namespace serve
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
