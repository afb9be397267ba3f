# What the reports look like from outside: 80 columns when standard output
# is not a terminal, a legend for every column shown, every JSON field in
# the manual, JSON that holds only valid UTF-8, --help and --version, and a
# write error that is an error.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# The legend names every column that the table shows.
function(check_legend what text)
  string(REGEX MATCH "\n(verdict|hash) [^\n]*" header "\n${text}")
  foreach(column verdict hash capacity longest "hit cost" "miss cost" "cost p" "longest p"
                 ns/hash ns/hit keys bits "longest chain" "ns per insertion" slowdown)
    if(header MATCHES "(^|[ \n])${column}( |$)" AND NOT text MATCHES "${column}:[ \n]")
      message(SEND_ERROR "${what}: the column '${column}' is not in the legend:\n${text}")
    endif()
  endforeach()
endfunction()

run("plain table" 1 "" ARGS --hash=xxh3,fnv1a,siphash13,first-byte --generate=path:20000)
check_width("plain table" "${output}" 80)
check_legend("plain table" "${output}")
if(NOT output MATCHES "\npoor: first-byte: lookups cost [0-9]+ times the ideal")
  message(SEND_ERROR "plain table: no reason for the poor hash:\n${output}")
endif()
run("wide table" 0 "" ARGS --wide --hash=xxh3 --generate=path:2000)
foreach(column chi2 df "chi2 p" "empty \\(expected\\)" "collisions \\(exp.\\)" "miss cost" capacity)
  if(NOT output MATCHES "\nverdict [^\n]*${column}")
    message(SEND_ERROR "--wide: no column '${column}':\n${output}")
  endif()
endforeach()
run("flood table" 0 "" ARGS --flood=100 --hash=djb2,xxh3,siphash13)
check_width("flood table" "${output}" 80)
check_legend("flood table" "${output}")
foreach(construction stages inversion search)
  if(NOT output MATCHES "\n${construction}: [a-z]")
    message(SEND_ERROR "flood table: the construction '${construction}' is not explained:\n${output}")
  endif()
endforeach()
run("help" 0 "" ARGS --help)
check_width("--help" "${output}" 80)

# The sets that --help offers, and its hashes, are the ones the manual describes.
string(REGEX MATCH "reading any: ([a-z, ]+)" sets "${output}")
string(REPLACE ", " ";" sets "${CMAKE_MATCH_1}")
list(LENGTH sets count)
if(count LESS 5)
  message(SEND_ERROR "help: the generated sets are not listed:\n${output}")
endif()
foreach(set IN LISTS sets)
  if(NOT manual MATCHES "\n\\.B ${set}\n")
    message(SEND_ERROR "the manual does not describe the generated set ${set}")
  endif()
endforeach()
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*  +[A-Za-z0-9]" hashes "${output}")
list(LENGTH hashes count)
if(count LESS 10)
  message(SEND_ERROR "help: the hashes are not listed:\n${output}")
endif()
foreach(hash IN LISTS hashes)
  string(REGEX REPLACE "^\n  ([a-z0-9-]+) .*" "\\1" hash "${hash}")
  string(REPLACE "-" "\\\\-" hash "${hash}")  # the manual escapes its hyphens
  if(NOT manual MATCHES "\n\\.TP\n\\.BR? ${hash}\n")
    message(SEND_ERROR "the manual does not describe the hash ${hash}")
  endif()
endforeach()

run("version" 0 "" ARGS --version)
if(NOT output STREQUAL "hashmap-check (libhashmap) ${VERSION}\n")
  message(SEND_ERROR "--version printed '${output}'")
endif()
foreach(arguments "--help" "--version" "--hash=xxh3;--generate=seq:100")
  execute_process(COMMAND ${CHECK} ${arguments} OUTPUT_FILE /dev/full RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "writing output: No space left on device")
    message(SEND_ERROR "${arguments} >/dev/full: exit ${rc}: ${err}")
  endif()
endforeach()

# Every field of the JSON is described in the manual.
run("json" 0 "" ARGS --json --hash=xxh3,siphash13 --generate=path:2000)
check_fields_described("JSON" "${output}" hashes keys keys_read buckets load_factor capacity
                       tolerance recommended trusted_keys untrusted_keys trusted_keys_by
                       untrusted_keys_by)
run("flood json" 0 "" ARGS --json --flood=100 --hash=murmur3)
check_fields_described("--flood JSON" "${output}" hashes flood buckets load_factor rounds)

# A path that is not UTF-8 reaches the JSON as U+FFFD, and the JSON parses.
execute_process(COMMAND sh -c "cp \"$1\" \"$2/lib$(printf '\\351').so\"" sh ${PLUGIN} ${WORK}
                RESULT_VARIABLE rc)
file(GLOB copies ${WORK}/lib*.so)
list(GET copies 0 latin1)
run("non-UTF-8 path" 0 "" ARGS --json "--hash-so=${latin1}:plugin_fnv1a" --generate=seq:100)
string(FIND "${output}" "\\ufffd.so" at)
json_get(object "${output}" hashes 0 object)
if(at EQUAL -1 OR NOT object MATCHES "/lib.+\\.so$")
  message(SEND_ERROR "non-UTF-8 path: the object is written as '${object}':\n${output}")
endif()
# ... and both charts stay valid XML where the path names the hash: two
# objects' hashes of one name are told apart by their paths.
foreach(chart judge load-factors)
  set(extra)
  if(chart STREQUAL "load-factors")
    set(extra --load-factors=1)
  endif()
  run("non-UTF-8 path in the ${chart} chart" 0 "" ARGS "--hash-so=${latin1}:plugin_fnv1a"
      "--hash-so=${PLUGIN}:plugin_fnv1a" ${extra} --svg=${WORK}/latin1-${chart}.svg --generate=seq:100)
  check_xml("the ${chart} chart of a non-UTF-8 path" ${WORK}/latin1-${chart}.svg)
endforeach()
