# Facts that live in one place and are repeated where another tool needs
# them: debian/changelog's version and the manual pages' are project()'s,
# and the README's apt-get line installs exactly the packages of
# .ci/packages.
#   cmake -DVERSION=x.y.z -DSOURCE=top-level-dir -P check_facts.cmake
file(STRINGS ${SOURCE}/debian/changelog entry LIMIT_COUNT 1)
if(NOT entry MATCHES "^libhashmap \\(([^)]+)\\)")
  message(FATAL_ERROR "debian/changelog does not start with a libhashmap entry: ${entry}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog is at ${CMAKE_MATCH_1}, CMakeLists.txt's project() at "
                      "${VERSION}: add an entry for ${VERSION} (dch -v ${VERSION})")
endif()

# The pages name their version in their title line, so that `man -l` on
# the source reads as the installed page does.
foreach(page man/hashmap.3 man/hashmap-check.1)
  file(STRINGS ${SOURCE}/${page} title LIMIT_COUNT 1)
  if(NOT title MATCHES "\"libhashmap ${VERSION}\"")
    message(FATAL_ERROR "${page} names another version than ${VERSION}: ${title}")
  endif()
endforeach()

file(STRINGS ${SOURCE}/.ci/packages lines)
set(listed)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line)
    list(APPEND listed ${line})
  endif()
endforeach()
file(READ ${SOURCE}/README.md readme)
string(REGEX MATCH "apt-get install -y ([^\n]*\\\\\n)*[^\n]*" command "${readme}")
string(REGEX REPLACE "\\\\\n" " " command "${command}")
string(REGEX REPLACE "^apt-get install -y +" "" command "${command}")
separate_arguments(in_readme UNIX_COMMAND "${command}")
list(SORT listed)
list(SORT in_readme)
if(NOT listed STREQUAL in_readme)
  message(FATAL_ERROR "the README's apt-get line and .ci/packages differ:\n"
                      " README: ${in_readme}\n .ci/packages: ${listed}")
endif()
message(STATUS "debian/changelog is at ${VERSION}; the README installs .ci/packages")
