# cmake -DFILE=PROGRAM -P remove-rpath.cmake: drops the program's library search path.
file(RPATH_REMOVE FILE "${FILE}")
