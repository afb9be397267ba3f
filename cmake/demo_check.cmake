# The demo's second step: hashmap-check over the dictionary words when
# /usr/share/dict/words exists, otherwise over the words of the project's
# own sources; the chart goes to CHART.
#   cmake -DCHECK=path -DCHART=file.svg -DSOURCES=a;b;... -P demo_check.cmake
if(EXISTS /usr/share/dict/words)
  set(input /usr/share/dict/words)
  message("hashmap-check over the dictionary words, ${input}:")
else()
  set(input --words ${SOURCES})
  message("hashmap-check over the words of the project's sources (no /usr/share/dict/words):")
endif()
execute_process(COMMAND ${CHECK} --svg=${CHART} ${input} RESULT_VARIABLE status)
# 1 says that a hash is poor on these keys: a finding, not a failure of the demo.
if(NOT status MATCHES "^[01]$")
  message(FATAL_ERROR "hashmap-check failed (exit ${status})")
endif()
message("\nThe chart of these chain lengths: ${CHART}")
