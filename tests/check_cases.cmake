# End-to-end cases of hashmap-check: verdicts on fixed key sets, the JSON
# and the chart, a hash loaded from a shared object, how input is read, and
# a clear message with exit status 2 for every kind of bad input or usage.
#   cmake -DCHECK=path -DPLUGIN=path -DXMLLINT=path -DWORK=dir -P check_cases.cmake

set(PROGRAM ${CHECK})
include(${CMAKE_CURRENT_LIST_DIR}/run_program.cmake)

# json_get(<out> <json> path...): the value at the path, or a failure.
function(json_get out json)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error)
    message(SEND_ERROR "JSON: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The verdicts, on a fixed set of path-like keys.
run("verdicts" 1 "" ARGS --json --hash=fnv1a,murmur3,xxh3,first-byte,byte-sum
    --generate=path:20000 --svg=${WORK}/check.svg)
set(expected_verdicts fnv1a good murmur3 good xxh3 good first-byte poor byte-sum poor)
foreach(index RANGE 4)
  math(EXPR at "2 * ${index}")
  math(EXPR next "${at} + 1")
  list(GET expected_verdicts ${at} name)
  list(GET expected_verdicts ${next} verdict)
  json_get(got_name "${output}" hashes ${index} name)
  json_get(got_verdict "${output}" hashes ${index} verdict)
  if(NOT got_name STREQUAL name OR NOT got_verdict STREQUAL verdict)
    message(SEND_ERROR "verdicts: hash ${index} is ${got_name} ${got_verdict}, expected ${name} ${verdict}")
  endif()
endforeach()
json_get(keys "${output}" keys)
json_get(buckets "${output}" buckets)
json_get(load_factor "${output}" load_factor)
if(NOT keys EQUAL 20000 OR NOT buckets EQUAL 128 OR NOT load_factor EQUAL 0.75)
  message(SEND_ERROR "verdicts: keys ${keys}, buckets ${buckets}, load factor ${load_factor}")
endif()
foreach(field capacity size histogram expected chi2 df p_value longest_chain empty_buckets
              expected_empty_buckets probe_ratio collisions_64 expected_collisions_64
              ns_per_hash ns_per_hit stopped_after)
  string(JSON type ERROR_VARIABLE error TYPE "${output}" hashes 0 ${field})
  if(error)
    message(SEND_ERROR "verdicts: no field ${field}")
  endif()
endforeach()
execute_process(COMMAND ${XMLLINT} --noout ${WORK}/check.svg RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "the chart is not well-formed XML:\n${err}")
endif()

# The weak hashes on many keys that share a first byte: inserting stops.
run("stopped early" 1 "" ARGS --json --hash=first-byte --generate=prefix:60000)
json_get(stopped "${output}" hashes 0 stopped_after)
json_get(size "${output}" hashes 0 size)
if(stopped STREQUAL "null" OR NOT stopped EQUAL size OR NOT size LESS 60000)
  message(SEND_ERROR "stopped early: stopped_after ${stopped}, size ${size}")
endif()

# More even than random: good, with a note, and exit 0.
run("more even" 0 "" ARGS --hash=fnv1a --generate=seq:1000)
if(NOT output MATCHES "\ngood +fnv1a " OR NOT output MATCHES "fnv1a: good, with chains more even")
  message(SEND_ERROR "more even: no good verdict with its note:\n${output}")
endif()

# A hash from a shared object gives exactly what the built-in one gives.
run("hash-so" 0 "" ARGS --json --hash=fnv1a --hash-so=${PLUGIN}:plugin_fnv1a --generate=uuid:3000)
json_get(loaded "${output}" hashes 1 name)
if(NOT loaded STREQUAL "plugin_fnv1a")
  message(SEND_ERROR "hash-so: the second hash is '${loaded}'")
endif()
foreach(field capacity histogram chi2 p_value longest_chain empty_buckets probe_ratio
              collisions_64)
  json_get(builtin "${output}" hashes 0 ${field})
  json_get(plugin "${output}" hashes 1 ${field})
  if(NOT builtin STREQUAL plugin)
    message(SEND_ERROR "hash-so: ${field} is ${plugin}, but ${builtin} for fnv1a")
  endif()
endforeach()

# How input is read: a trailing CR dropped, empty lines skipped, repeats
# counted once, '-' for standard input; with --words, runs of letters and
# digits.
file(WRITE ${WORK}/lines.txt "alpha\r\nbeta\n\nalpha\n\r\ngamma delta")
run("lines" 0 "" ARGS --json --hash=xxh3 ${WORK}/lines.txt)
json_get(keys "${output}" keys)
if(NOT keys EQUAL 3)  # alpha, beta and "gamma delta"; the empty lines are skipped
  message(SEND_ERROR "lines: ${keys} keys, expected 3")
endif()
run("words" 0 "" INPUT ${WORK}/lines.txt ARGS --json --hash=xxh3 --words -)
json_get(keys "${output}" keys)
if(NOT keys EQUAL 4)  # alpha, beta, gamma, delta
  message(SEND_ERROR "words: ${keys} keys, expected 4")
endif()

file(WRITE ${WORK}/empty.txt "")
file(WRITE ${WORK}/blank.txt "\n\r\n\n")
set(usage "Try 'hashmap-check --help'")
run("unknown option" 2 "unknown option '--frobnicate'.*${usage}" ARGS --frobnicate)
run("missing argument" 2 "option '--hash' needs an argument" ARGS --generate=seq:5 --hash)
run("unknown hash" 2 "unknown hash 'md5'" ARGS --hash=fnv1a,md5 --generate=seq:5)
run("empty hash list" 2 "--hash needs the name of a hash" ARGS --hash=, --generate=seq:5)
run("bad bucket count" 2 "--buckets needs a count, not '-4'" ARGS --buckets=-4 --generate=seq:5)
run("zero load factor" 2 "--load-factor needs a number above 0, not '0'"
    ARGS --load-factor=0 --generate=seq:5)
run("nan load factor" 2 "--load-factor needs a number above 0" ARGS --load-factor=nan
    --generate=seq:5)
run("text load factor" 2 "--load-factor needs a number above 0" ARGS --load-factor=high
    --generate=seq:5)
run("generate without count" 2 "--generate needs SET:N" ARGS --generate=seq)
run("generate zero" 2 "--generate needs a count above 0, not '0'" ARGS --generate=seq:0)
run("generate bad count" 2 "--generate needs a count above 0, not '1e6'" ARGS --generate=seq:1e6)
run("unknown set" 2 "unknown key set 'words'" ARGS --generate=words:10)
run("set too small" 2 "the key set 'short' has only 242234 keys" ARGS --generate=short:300000)
run("generate and files" 2 "--generate reads no FILE" ARGS --generate=seq:5 ${WORK}/lines.txt)
run("missing file" 2 "${WORK}/absent: No such file or directory" ARGS ${WORK}/absent)
run("a directory" 2 "${WORK}: Is a directory" ARGS ${WORK})
run("empty input" 2 "no keys in the input" INPUT ${WORK}/empty.txt ARGS)
run("only empty lines" 2 "no keys in the input" ARGS ${WORK}/blank.txt)
run("hash-so without symbol" 2 "--hash-so needs PATH:SYMBOL" ARGS --hash-so=${PLUGIN})
run("hash-so missing file" 2 "--hash-so: .*absent.so" ARGS --hash-so=${WORK}/absent.so:f
    --generate=seq:5)
run("hash-so missing symbol" 2 "no symbol 'no_such_hash'" ARGS --hash-so=${PLUGIN}:no_such_hash
    --generate=seq:5)
run("svg not writable" 2 "${WORK}/absent/chart.svg: No such file or directory"
    ARGS --hash=xxh3 --generate=seq:5 --svg=${WORK}/absent/chart.svg)
