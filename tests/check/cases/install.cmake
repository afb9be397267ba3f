# The installed tool starts from any prefix, with nothing in its
# environment: it finds the library through its own run path.  A build
# that installs without run paths (a distribution package, whose library
# sits on the linker's path) is given the prefix's library folder instead.
#   cmake -DBUILD=dir -DWORK=dir -DLIBDIR=lib [-DSKIP_RPATH=ON] -P install.cmake
file(REMOVE_RECURSE ${WORK}/prefix)
foreach(component runtime tools)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                          --component ${component}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installing ${component}: ${err}")
  endif()
endforeach()
set(environment env -i)
if(SKIP_RPATH)
  list(APPEND environment LD_LIBRARY_PATH=${WORK}/prefix/${LIBDIR})
endif()
execute_process(COMMAND ${environment} ${WORK}/prefix/bin/hashmap-check --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^hashmap-check \\(libhashmap\\) ")
  message(FATAL_ERROR "the installed tool under env -i: exit ${rc}\n${out}${err}")
endif()
execute_process(COMMAND ${environment} ${WORK}/prefix/bin/hashmap-check --hash=xxh3 --generate=seq:100
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed tool judging keys under env -i: exit ${rc}\n${err}")
endif()
