# The recommendation holds still: ten runs over the same keys, with half
# the CPUs kept busy by other processes meanwhile, recommend the same
# hashes. Two copies of one function take the same time, so a rule that
# followed the faster median would change its pick from run to run; the
# fixed order keeps the first given.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

cmake_host_system_information(RESULT cpus QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR busy "(${cpus} + 1) / 2")
execute_process(
  COMMAND sh -c "
    i=0; busy=''
    while [ $i -lt \"$2\" ]; do (while :; do :; done) & busy=\"$busy $!\"; i=$((i + 1)); done
    r=0; while [ $r -lt 10 ]; do
      \"$1\" --json --generate=path:20000 --hash-so=\"$3\":plugin_fnv1a \\
        --hash-so=\"$3\":twin_fnv1a | grep -o '\"[a-z_]*keys\": \"[a-z0-9_]*\"' | tr '\\n' ' '
      echo; r=$((r + 1))
    done
    kill $busy" sh ${CHECK} ${busy} ${PLUGIN}
  RESULT_VARIABLE rc OUTPUT_VARIABLE picks ERROR_VARIABLE err)
string(REGEX REPLACE " +(\n|$)" "\\1" picks "${picks}")
if(NOT picks MATCHES "^\"trusted_keys\": \"plugin_fnv1a\"\n")
  message(SEND_ERROR "under load: not the first of the fixed order:\n${picks}")
endif()
string(STRIP "${picks}" picks)
string(REPLACE "\n" ";" runs "${picks}")
list(LENGTH runs count)
list(REMOVE_DUPLICATES runs)
list(LENGTH runs different)
if(NOT rc EQUAL 0 OR NOT count EQUAL 10 OR NOT different EQUAL 1)
  message(SEND_ERROR "ten runs under load recommended differently (exit ${rc}):\n${picks}\n${err}")
endif()
