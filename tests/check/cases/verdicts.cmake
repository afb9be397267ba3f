# The verdict on key sets whose right answer is known from outside, the
# recommendation that follows from it, and the chart of the first run.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# Good and poor hashes side by side, on a fixed set of path-like keys.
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
json_get(capacity "${output}" capacity)
json_get(load_factor "${output}" load_factor)
if(NOT keys EQUAL 20000 OR NOT buckets EQUAL 128 OR NOT capacity EQUAL 32768
   OR NOT load_factor EQUAL 0.75)
  message(SEND_ERROR "verdicts: keys ${keys}, buckets ${buckets}, capacity ${capacity}, "
                     "load factor ${load_factor}")
endif()
check_xml("the chart" ${WORK}/check.svg)

# XXH3 that sticks at 0 on one key in 200 (lookups cost twice the ideal,
# one chain of 514) or in 1000 (one chain of 112, where uniform hashing
# gives about 7), a hash of the first byte, FNV-1a on sequential keys
# (uneven, at 1% more cost), and XXH3 on random keys; and two keys, which
# no hash could show poor in 128 buckets, where three in one chain are.
set(verdict_cases
  "--hash-so=${PLUGIN}:sticky --generate=uuid:100000|poor|lookups cost 2.1. times the ideal. one chain holds 514 keys"
  "--hash-so=${PLUGIN}:sticky1000 --generate=uuid:100000|poor|one chain holds 112 keys. uniform hashing gives at most about 7"
  "--hash=first-byte --generate=path:20000|poor|lookups cost [0-9.]+ times the ideal. one chain holds"
  "--hash=fnv1a --generate=seq:100000|good|"
  "--hash=xxh3 --generate=uuid:100000|good|"
  "--hash=first-byte --generate=seq:2|too few keys to tell|"
  "--hash=first-byte --generate=path:3|poor|lookups cost 1.98 times the ideal")
foreach(case IN LISTS verdict_cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 arguments)
  list(GET case 1 verdict)
  list(GET case 2 reason)
  separate_arguments(arguments)
  if(verdict STREQUAL "poor")
    set(rc 1)
  else()
    set(rc 0)
  endif()
  run("verdict of ${arguments}" ${rc} "" ARGS --json ${arguments})
  json_get(got "${output}" hashes 0 verdict)
  json_get(got_reason "${output}" hashes 0 reason)
  if(NOT got STREQUAL verdict OR (reason AND NOT got_reason MATCHES "${reason}")
     OR (NOT reason AND NOT got_reason STREQUAL ""))  # null reads as empty
    message(SEND_ERROR "${arguments}: ${got} (${got_reason}), expected ${verdict} (${reason})")
  endif()
endforeach()

# A plain run judges the eight strong hashes and ends with the two
# recommendations: on keys that every hash spreads, the first of the fixed
# order unless another is clearly faster.
run("default set" 0 "" ARGS --generate=path:20000)
unwrap(output "${output}")
string(REGEX MATCHALL "\n(good|poor) +[a-z0-9-]+" rows "${output}")
list(LENGTH rows count)
if(NOT count EQUAL 8 OR output MATCHES "first-byte|byte-sum")
  message(SEND_ERROR "default set: ${count} rows, expected the eight strong hashes:\n${output}")
endif()
if(NOT output MATCHES "\nFor keys your program controls: [a-z0-9]+ [^\n]*\nFor keys from outside: siphash(13|24) [^\n]*\n$")
  message(SEND_ERROR "default set: no recommendations at the end:\n${output}")
endif()
run("recommended" 0 "" ARGS --json --hash=fnv1a,siphash24 --generate=path:5000)
json_get(trusted "${output}" recommended trusted_keys)
json_get(untrusted "${output}" recommended untrusted_keys)
json_get(by "${output}" recommended untrusted_keys_by)
if(NOT untrusted STREQUAL "siphash24" OR NOT by STREQUAL "fixed order"
   OR NOT trusted MATCHES "^(fnv1a|siphash24)$")
  message(SEND_ERROR "recommended: ${trusted} and ${untrusted} by ${by}")
endif()
run("nothing to recommend" 1 "" ARGS --json --hash=first-byte --generate=path:5000)
json_get(trusted "${output}" recommended trusted_keys)
json_get(untrusted "${output}" recommended untrusted_keys)
if(NOT trusted STREQUAL "" OR NOT untrusted STREQUAL "")  # null reads as empty
  message(SEND_ERROR "nothing to recommend: ${trusted} and ${untrusted}")
endif()

# With one key there is no test: df and p-values are null, not numbers.
run("one key" 0 "" ARGS --json --hash=xxh3 --generate=seq:1)
foreach(field df p_value chi2 cost_p_value)
  string(JSON type TYPE "${output}" hashes 0 ${field})
  if(NOT type STREQUAL "NULL")
    message(SEND_ERROR "one key: ${field} is ${type}, not null")
  endif()
endforeach()

# The weak hashes on many keys that share a first byte: inserting stops.
run("stopped early" 1 "" ARGS --json --hash=first-byte --generate=prefix:60000)
json_get(stopped "${output}" hashes 0 stopped_after)
json_get(size "${output}" hashes 0 size)
if(stopped STREQUAL "null" OR NOT stopped EQUAL size OR NOT size LESS 60000)
  message(SEND_ERROR "stopped early: stopped_after ${stopped}, size ${size}")
endif()

# More even than random: good, with a note that gives its figures, and exit 0.
run("more even" 0 "" ARGS --hash=fnv1a --generate=seq:1000)
unwrap(output "${output}")
if(NOT output MATCHES "\ngood +fnv1a "
   OR NOT output MATCHES "fnv1a: the chains are more even than uniform hashing gives \\(chi-squared p = [0-9.e-]+\\)")
  message(SEND_ERROR "more even: no good verdict with its note:\n${output}")
endif()

# A hash from a shared object gives exactly what the built-in one gives.
run("hash-so" 0 "" ARGS --json --hash=fnv1a --hash-so=${PLUGIN}:plugin_fnv1a --generate=uuid:3000)
json_get(loaded "${output}" hashes 1 name)
if(NOT loaded STREQUAL "plugin_fnv1a")
  message(SEND_ERROR "hash-so: the second hash is '${loaded}'")
endif()
foreach(field capacity histogram chi2 p_value longest_chain empty_buckets hit_cost collisions_64)
  json_get(builtin "${output}" hashes 0 ${field})
  json_get(plugin "${output}" hashes 1 ${field})
  if(NOT builtin STREQUAL plugin)
    message(SEND_ERROR "hash-so: ${field} is ${plugin}, but ${builtin} for fnv1a")
  endif()
endforeach()

# Two objects that export the same symbol give two rows that can be told apart.
get_filename_component(plugin_name ${PLUGIN} NAME)
file(COPY ${PLUGIN} DESTINATION ${WORK}/copy)
run("two objects" 0 "" ARGS --json --hash-so=${PLUGIN}:plugin_fnv1a
    --hash-so=${WORK}/copy/${plugin_name}:plugin_fnv1a --generate=uuid:1000)
json_get(first "${output}" hashes 0 name)
json_get(second "${output}" hashes 1 name)
if(first STREQUAL second OR NOT second MATCHES "copy/.*:plugin_fnv1a$")
  message(SEND_ERROR "two objects: the rows are '${first}' and '${second}'")
endif()

# The tolerance decides the verdict of a hash whose extra cost is certain
# but small: a quarter of the buckets left empty costs hits 12% more.
run("tolerance 5" 1 "" ARGS --json --hash-so=${PLUGIN}:quarter_empty --generate=path:20000)
json_get(verdict "${output}" hashes 0 verdict)
run("tolerance 20" 0 "" ARGS --json --tolerance=20 --hash-so=${PLUGIN}:quarter_empty
    --generate=path:20000)
json_get(tolerated "${output}" hashes 0 verdict)
if(NOT verdict STREQUAL "poor" OR NOT tolerated STREQUAL "good")
  message(SEND_ERROR "quarter_empty: ${verdict} at 5%, ${tolerated} at 20%")
endif()

# Every pair of keys with equal 64-bit hashes is counted: the first byte of
# "key0" to "key999" is the same, 1000 * 999 / 2 pairs.
run("collisions" 1 "" ARGS --json --hash=first-byte --generate=seq:1000)
json_get(pairs "${output}" hashes 0 collisions_64)
if(NOT pairs EQUAL 499500)
  message(SEND_ERROR "first-byte on seq:1000: ${pairs} pairs of equal hashes, not 499500")
endif()
# ... whatever their order: 300 keys that begin with a, b and c in turn, and
# whose hashes differ in the low byte alone, make 3 * 100 * 99 / 2 pairs.
set(keys "")
foreach(index RANGE 1 100)
  string(APPEND keys "a${index}\nb${index}\nc${index}\n")
endforeach()
file(WRITE ${WORK}/in-turn.txt "${keys}")
run("collisions in turn" 1 "" ARGS --json --hash=first-byte ${WORK}/in-turn.txt)
json_get(pairs "${output}" hashes 0 collisions_64)
if(NOT pairs EQUAL 14850)
  message(SEND_ERROR "first-byte on keys in turn: ${pairs} pairs of equal hashes, not 14850")
endif()
