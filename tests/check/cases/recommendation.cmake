# The recommendation holds still: repeated runs over the same keys, with
# every CPU kept busy by other processes meanwhile, recommend the same
# hashes.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

cmake_host_system_information(RESULT cpus QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(
  COMMAND sh -c "
    i=0; busy=''
    while [ $i -lt \"$2\" ]; do (while :; do :; done) & busy=\"$busy $!\"; i=$((i + 1)); done
    r=0; while [ $r -lt 5 ]; do
      \"$1\" --json --generate=path:20000 | grep -o '\"[a-z_]*keys\": \"[a-z0-9]*\"' | tr '\\n' ' '
      echo; r=$((r + 1))
    done
    kill $busy" sh ${CHECK} ${cpus}
  RESULT_VARIABLE rc OUTPUT_VARIABLE picks ERROR_VARIABLE err)
string(REGEX REPLACE " +(\n|$)" "\\1" picks "${picks}")
string(STRIP "${picks}" picks)
string(REPLACE "\n" ";" runs "${picks}")
list(LENGTH runs count)
list(REMOVE_DUPLICATES runs)
list(LENGTH runs different)
if(NOT rc EQUAL 0 OR NOT count EQUAL 5 OR NOT different EQUAL 1)
  message(SEND_ERROR "five runs under load recommended differently (exit ${rc}):\n${picks}\n${err}")
endif()
