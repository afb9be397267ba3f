# Checks the shared object's interface: it defines exactly the functions
# that the version script lists, the header declares each and the manual
# page names each, it needs nothing at run time but libc, and the library's
# own code holds no writable data (static or global) at all.
#   cmake -DLIBRARY=libhashmap.so "-DOBJECTS=a.o;b.o" -DNM=nm -DREADELF=readelf \
#         -DSOURCE=top-level-dir -DSONAME=libhashmap.so.N -DVERSION_NODE=HASHMAP_N \
#         -P check_abi.cmake
include(${SOURCE}/cmake/HashmapExports.cmake)
hashmap_exports(api ${SOURCE}/src/hashmap.map.in)
list(LENGTH api api_count)

file(READ ${SOURCE}/include/hashmap.h header)
file(READ ${SOURCE}/man/hashmap.3 manual)
string(REGEX MATCH "\\.SH NAME\n[^\\]*" manual_names "${manual}")
foreach(name IN LISTS api)
  if(NOT header MATCHES "HM_API [^;]*[ *]${name}\\(")
    message(FATAL_ERROR "include/hashmap.h does not declare ${name}")
  endif()
  if(NOT manual_names MATCHES "[ \n]${name}[,\n ]")
    message(FATAL_ERROR "the NAME section of man/hashmap.3 does not name ${name}")
  endif()
endforeach()
string(REGEX MATCHALL "\nHM_API [^;(]*\\(" declared "${header}")
list(LENGTH declared declared_count)
if(NOT declared_count EQUAL api_count)
  message(FATAL_ERROR "include/hashmap.h declares ${declared_count} functions, "
                      "src/hashmap.map.in exports ${api_count}")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  # "address type name", possibly with a version suffix such as @@HASHMAP_1
  if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) ([^@ ]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")  # version nodes are absolute symbols
      list(APPEND exported ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL api)
  message(FATAL_ERROR "exported symbols differ from the API\n got: ${exported}\n want: ${api}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY}
                OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "." "\\." soname_pattern "${SONAME}")
if(NOT dynamic MATCHES "Library soname: \\[${soname_pattern}\\]")
  message(FATAL_ERROR "the library's SONAME must be ${SONAME}")
endif()
foreach(name IN LISTS api)
  if(NOT symbols MATCHES " ${name}@@${VERSION_NODE}\n")
    message(FATAL_ERROR "${name} must carry the symbol version ${VERSION_NODE}")
  endif()
endforeach()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(NOT needed STREQUAL "Shared library: [libc.so.6]")
  message(FATAL_ERROR "the library must need only libc.so.6, but needs: ${needed}")
endif()
# Writable data would be state shared by every map: the library has none.
# (The linker's own _DYNAMIC, GOT and crt bookkeeping live in the shared
# object, so its own objects are checked.)
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} ${object} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ [BbDdGgSsVv] [^\n]+" writable "${symbols}")
  if(writable)
    message(FATAL_ERROR "${object} holds writable data: ${writable}")
  endif()
endforeach()
execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[0-9a-f]+ [BDGSV] [^\n]+" writable "${symbols}")
if(writable)
  message(FATAL_ERROR "${LIBRARY} holds writable global data: ${writable}")
endif()

message(STATUS "ABI: ${LIBRARY} exports the ${api_count} functions of src/hashmap.map.in, "
               "needs only libc.so.6 and holds no writable data")
