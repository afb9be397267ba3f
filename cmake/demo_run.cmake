# The demo's third step: dedup, whose hash adds up bytes, under
# hashmap-check --run over the same keys as the second step. dedup's own
# output, the lines, is dropped; the report of its map shows.
#   cmake -DCHECK=path -DDEDUP=path -DSOURCES=a;b;... -P demo_run.cmake
if(EXISTS /usr/share/dict/words)
  set(input /usr/share/dict/words)
else()
  set(input ${SOURCES})
endif()
message("hashmap-check --run over dedup, a program whose hash adds up the bytes:")
execute_process(COMMAND ${CHECK} --run -- ${DEDUP} ${input}
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "hashmap-check --run failed (exit ${status})")
endif()
