# The runner that the end-to-end cases share: it runs ${RUNNER} ${PROGRAM}
# (RUNNER may be empty) and checks its exit status and standard error.
#   run(<name> <expected exit> <regex for stderr, or ""> [INPUT file] ARGS args...)
# Standard error must match the regex, or be empty when it is "". What the
# program printed on standard output is left in `output`.
function(run name expected_rc stderr_regex)
  cmake_parse_arguments(PARSE_ARGV 3 opt "" "INPUT" "ARGS")
  set(input_args)
  if(opt_INPUT)
    set(input_args INPUT_FILE ${opt_INPUT})
  endif()
  # A run that hangs fails the case rather than the whole suite.
  execute_process(COMMAND ${RUNNER} ${PROGRAM} ${opt_ARGS} ${input_args} TIMEOUT 600
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL expected_rc)
    message(SEND_ERROR "${name}: exit ${rc}, expected ${expected_rc}\n${err}")
  elseif(stderr_regex AND NOT err MATCHES "${stderr_regex}")
    message(SEND_ERROR "${name}: stderr does not match '${stderr_regex}':\n${err}")
  elseif(NOT stderr_regex AND NOT err STREQUAL "")
    message(SEND_ERROR "${name}: unexpected stderr:\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()
