# `demo`: wordfreq counts the words of the project's own sources and shows
# how its map laid them out, then hashmap-check judges hash functions on the
# dictionary words (or, without them, on those same sources) and draws them,
# and judges the map of a running program, dedup, on those keys.
set(demo_sources
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/include/hashmap.h
  ${PROJECT_SOURCE_DIR}/src/hashmap.cpp
  ${PROJECT_SOURCE_DIR}/examples/wordfreq.c)
set(demo_commands)
set(demo_programs)
if(TARGET wordfreq)
  list(APPEND demo_commands COMMAND wordfreq -n 15 ${demo_sources})
  list(APPEND demo_programs wordfreq)
endif()
if(TARGET hashmap-check)
  list(APPEND demo_commands
       COMMAND ${CMAKE_COMMAND} -E echo ""
       COMMAND ${CMAKE_COMMAND} -DCHECK=$<TARGET_FILE:hashmap-check>
               -DCHART=${PROJECT_BINARY_DIR}/hash-check.svg "-DSOURCES=${demo_sources}"
               -P ${PROJECT_SOURCE_DIR}/cmake/demo_check.cmake)
  list(APPEND demo_programs hashmap-check)
  if(TARGET dedup AND TARGET hashmap-trace)
    list(APPEND demo_commands
         COMMAND ${CMAKE_COMMAND} -E echo ""
         COMMAND ${CMAKE_COMMAND} -DCHECK=$<TARGET_FILE:hashmap-check> -DDEDUP=$<TARGET_FILE:dedup>
                 "-DSOURCES=${demo_sources}" -P ${PROJECT_SOURCE_DIR}/cmake/demo_run.cmake)
    list(APPEND demo_programs dedup hashmap-trace)
  endif()
else()
  list(APPEND demo_commands COMMAND ${CMAKE_COMMAND} -E echo
       "hashmap-check is not built: install the hash libraries that the README lists")
endif()
add_custom_target(demo ${demo_commands}
  DEPENDS ${demo_programs}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "wordfreq over the project's sources, then hashmap-check on keys and on a running program"
  USES_TERMINAL
  VERBATIM)
