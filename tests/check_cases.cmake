# End-to-end cases of hashmap-check: verdicts on key sets whose right answer
# is known, the JSON and the chart, hashes loaded from a shared object, how
# input is read, runs refused before they take the machine, and a clear
# message with exit status 2 for every kind of bad input or usage.
#   cmake -DCHECK=path -DPLUGIN=path [-DXMLLINT=path] -DMANUAL=path -DWORK=dir
#         -P check_cases.cmake

cmake_policy(VERSION 3.21)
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
# Every field of the JSON is described in the manual, on a .B or .BR line
# of its own: the top-level fields, and each of the first row of "hashes"
# in ${output}.
file(READ ${MANUAL} manual)
function(check_fields_described what)
  set(fields ${ARGN})
  string(JSON count LENGTH "${output}" hashes 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON field MEMBER "${output}" hashes 0 ${index})
    list(APPEND fields ${field})
  endforeach()
  foreach(field IN LISTS fields)
    # The name whole: trusted_keys is not described by untrusted_keys.
    if(NOT manual MATCHES "\n\\.BR? ([^\n]*[^A-Za-z0-9_\n])?${field}([^A-Za-z0-9_\n][^\n]*)?\n")
      message(SEND_ERROR "the manual does not describe the ${what} field ${field}")
    endif()
  endforeach()
endfunction()
check_fields_described("JSON" keys keys_read buckets load_factor tolerance recommended
                       trusted_keys untrusted_keys)
if(XMLLINT)
  execute_process(COMMAND ${XMLLINT} --noout ${WORK}/check.svg RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "the chart is not well-formed XML:\n${err}")
  endif()
endif()

# The verdict on hashes whose right answer is known: XXH3 that sticks at 0
# on one key in 200 (lookups cost twice the ideal, one chain of 514) or in
# 1000 (one chain of 112, where uniform hashing gives about 7), a hash of
# the first byte, FNV-1a on sequential keys (uneven, at 1% more cost), and
# XXH3 on random keys.
set(verdict_cases
  "--hash-so=${PLUGIN}:sticky --generate=uuid:100000|poor|lookups cost 2.1. times the ideal. one chain holds 514 keys"
  "--hash-so=${PLUGIN}:sticky1000 --generate=uuid:100000|poor|one chain holds 112 keys. uniform hashing gives at most about 7"
  "--hash=first-byte --generate=path:20000|poor|lookups cost [0-9.]+ times the ideal. one chain holds"
  "--hash=fnv1a --generate=seq:100000|good|"
  "--hash=xxh3 --generate=uuid:100000|good|")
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

# A plain run judges the eight strong hashes, exits 0 on keys they all
# spread, fits in 100 columns and ends with the two recommendations.
run("default set" 0 "" ARGS --generate=path:20000)
string(REGEX MATCHALL "\n(good|poor) +[a-z0-9-]+" rows "${output}")
list(LENGTH rows count)
if(NOT count EQUAL 8 OR output MATCHES "first-byte|byte-sum")
  message(SEND_ERROR "default set: ${count} rows, expected the eight strong hashes:\n${output}")
endif()
if(NOT output MATCHES "\nFor keys your program controls: [a-z0-9]+ [^\n]*\n(  [^\n]*\n)*For keys from outside: siphash(13|24), [^\n]*\n(  [^\n]*\n)*$")
  message(SEND_ERROR "default set: no recommendations at the end:\n${output}")
endif()
string(REPLACE "\n" ";" lines "${output}")
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(length GREATER 100)
    message(SEND_ERROR "default set: a line of ${length} columns:\n${line}")
  endif()
endforeach()
run("recommended" 0 "" ARGS --json --hash=fnv1a,siphash24 --generate=path:5000)
json_get(trusted "${output}" recommended trusted_keys)
json_get(untrusted "${output}" recommended untrusted_keys)
if(NOT untrusted STREQUAL "siphash24" OR NOT trusted MATCHES "^(fnv1a|siphash24)$")
  message(SEND_ERROR "recommended: ${trusted} and ${untrusted}")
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

# Runs that would take more memory than there is are refused at once,
# with what would fit.
foreach(case "--load-factor=1e-30 --generate=seq:1000|a table of more than 2.60 buckets.*--load-factor=[0-9.e-]+ or more fits"
             "--generate=uuid:1000000000|would need [0-9.]+ GiB.*at most [0-9]+ such keys fit"
             "--load-factor=0.0001 --generate=seq:1000 --max-memory=100M|would need [0-9.]+ MiB.*100 MiB of memory is available")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 arguments)
  list(GET case 1 message)
  separate_arguments(arguments)
  string(TIMESTAMP start "%s%f")
  run("refused: ${arguments}" 2 "${message}" ARGS ${arguments})
  string(TIMESTAMP end "%s%f")
  math(EXPR elapsed "(${end} - ${start}) / 1000")
  if(elapsed GREATER 1000)
    message(SEND_ERROR "refused: ${arguments} took ${elapsed} ms")
  endif()
endforeach()
file(WRITE ${WORK}/many.txt "a\nb\nc\nd\ne\nf\ng\nh\n")
run("keys over the limit" 2 "many.txt: the distinct keys need more than the 1.0 KiB"
    ARGS --max-memory=1K ${WORK}/many.txt)

# The bucketStats cross-check needs no file system: it works with /tmp
# made read-only (bound onto itself, so that a program built there stays
# visible), where a user namespace can do that.
find_program(UNSHARE unshare)
if(UNSHARE)
  execute_process(
    COMMAND ${UNSHARE} --mount --map-root-user sh -c
            "mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && ! touch /tmp/writable 2>/dev/null || exit 77; TMPDIR=/tmp exec \"$@\""
            sh ${CHECK} --hash=xxh3 --generate=seq:100
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 77 OR err MATCHES "unshare: ")
    message(STATUS "read-only /tmp: not tried, no user namespace here")
  elseif(NOT rc EQUAL 0)
    message(SEND_ERROR "read-only /tmp: exit ${rc}\n${err}")
  endif()
endif()

# A crashing hash is named; data is not called; two objects that export the
# same symbol give two rows that can be told apart.
run("crashing hash" 2 "^hashmap-check: the hash 'crashing_hash' from .* crashed with signal SIGSEGV\n$"
    ARGS --hash-so=${PLUGIN}:crashing_hash --generate=uuid:100)
run("data symbol" 2 "'not_a_function' is not a function"
    ARGS --hash-so=${PLUGIN}:not_a_function --generate=uuid:100)
get_filename_component(plugin_name ${PLUGIN} NAME)
file(COPY ${PLUGIN} DESTINATION ${WORK}/copy)
run("two objects" 0 "" ARGS --json --hash-so=${PLUGIN}:plugin_fnv1a
    --hash-so=${WORK}/copy/${plugin_name}:plugin_fnv1a --generate=uuid:1000)
json_get(first "${output}" hashes 0 name)
json_get(second "${output}" hashes 1 name)
if(first STREQUAL second OR NOT second MATCHES "copy/.*:plugin_fnv1a$")
  message(SEND_ERROR "two objects: the rows are '${first}' and '${second}'")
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
if(NOT output MATCHES "\ngood +fnv1a " OR NOT output MATCHES "fnv1a: the chains are more even")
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
json_get(read "${output}" keys_read)
if(NOT keys EQUAL 3 OR NOT read EQUAL 4)  # alpha twice, beta and "gamma delta"
  message(SEND_ERROR "lines: ${keys} keys of ${read}, expected 3 of 4")
endif()
run("lines table" 0 "" ARGS --hash=xxh3 ${WORK}/lines.txt)
if(NOT output MATCHES "^4 lines read, holding 3 distinct keys;")
  message(SEND_ERROR "lines table: the first line does not count the lines and keys:\n${output}")
endif()
# A NUL byte ends a key, as it would in the map; said once, not per line.
execute_process(COMMAND printf "ab\\0c\\nabd\\nx\\0y\\n" OUTPUT_FILE ${WORK}/nul.txt)
run("NUL bytes" 0 "^hashmap-check: [^\n]*nul.txt:1: the line holds a NUL byte[^\n]*2 such lines[^\n]*\n$"
    ARGS --json --hash=xxh3 ${WORK}/nul.txt)
json_get(keys "${output}" keys)
if(NOT keys EQUAL 3)  # ab, abd, x
  message(SEND_ERROR "NUL bytes: ${keys} keys, expected 3")
endif()
run("words" 0 "" INPUT ${WORK}/lines.txt ARGS --json --hash=xxh3 --words -)
json_get(keys "${output}" keys)
if(NOT keys EQUAL 4)  # alpha, beta, gamma, delta
  message(SEND_ERROR "words: ${keys} keys, expected 4")
endif()

# The sets that --help offers are the ones the manual describes.
run("help" 0 "" ARGS --help)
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
# The chart is opened before the work, and removed when the run then fails.
file(REMOVE ${WORK}/failed.svg)
run("svg of a failed run" 2 "${WORK}/absent: No such file or directory"
    ARGS --hash=xxh3 --svg=${WORK}/failed.svg ${WORK}/absent)
if(EXISTS ${WORK}/failed.svg)
  message(SEND_ERROR "svg of a failed run: ${WORK}/failed.svg was left behind")
endif()
run("bad tolerance" 2 "--tolerance needs a percentage of 0 or more, not '-1'"
    ARGS --tolerance=-1 --generate=seq:5)
run("bad memory size" 2 "--max-memory needs a size such as 512M or 4G, not '12Q'"
    ARGS --max-memory=12Q --generate=seq:5)

# --flood: keys crafted against each hash fill one bucket, cost far more
# than random keys, and spread under the keyed control; the key files read
# back to the same keys, which the verdict calls poor.
file(REMOVE_RECURSE ${WORK}/flood)
run("flood" 0 "" ARGS --json --flood=500 --hash=fnv1a,xxh3,siphash13 --search-time=20
    --keys-out=${WORK}/flood)
set(flood "${output}")
json_get(wanted "${flood}" flood)
if(NOT wanted EQUAL 500)
  message(SEND_ERROR "flood: asked for ${wanted} keys")
endif()
foreach(index RANGE 2)
  json_get(name "${flood}" hashes ${index} name)
  json_get(keys "${flood}" hashes ${index} keys)
  json_get(crafted "${flood}" hashes ${index} longest_chain crafted)
  json_get(keyed "${flood}" hashes ${index} longest_chain keyed)
  json_get(comparisons "${flood}" hashes ${index} comparisons crafted)
  # In one chain, the i-th insertion compares with the i - 1 before it.
  if(NOT keys EQUAL 500 OR NOT crafted EQUAL 500 OR keyed GREATER 12
     OR NOT comparisons EQUAL 124750)
    message(SEND_ERROR "flood: ${name}: ${keys} keys, chains ${crafted} and ${keyed} keyed, "
                       "${comparisons} comparisons")
  endif()
  file(READ ${WORK}/flood/${name}.txt lines)  # keys may hold ';', so no list
  string(REGEX REPLACE "[^\n]" "" newlines "${lines}")
  string(LENGTH "${newlines}" count)
  if(NOT count EQUAL 500)
    message(SEND_ERROR "flood: ${WORK}/flood/${name}.txt holds ${count} lines, not 500")
  endif()
  run("flood keys of ${name}, judged" 1 "" ARGS --json --hash=${name} ${WORK}/flood/${name}.txt)
  json_get(read "${output}" keys)
  json_get(longest "${output}" hashes 0 longest_chain)
  if(NOT read EQUAL 500 OR NOT longest EQUAL 500)
    message(SEND_ERROR "flood keys of ${name}: ${read} keys read back, longest chain ${longest}")
  endif()
endforeach()
run("flood keys under another hash" 0 "" ARGS --hash=siphash24 ${WORK}/flood/xxh3.txt)
run("flood table" 0 "" ARGS --flood=100 --hash=djb2)
if(NOT output MATCHES "\ndjb2 +100 +64 " OR NOT output MATCHES "UNTRUSTED KEYS in hashmap\\(3\\)")
  message(SEND_ERROR "flood table: no row for djb2, or no pointer to the remedy:\n${output}")
endif()
run("flood json fields" 0 "" ARGS --json --flood=100 --hash=murmur3)
check_fields_described("--flood JSON")

run("flood too small" 2 "--flood takes from 2 to 100000 keys, not '1'" ARGS --flood=1)
run("flood too large" 2 "--flood takes from 2 to 100000 keys" ARGS --flood=100001)
run("flood with a file" 2 "--flood reads no FILE" ARGS --flood ${WORK}/lines.txt)
run("flood with generate" 2 "--generate, --words and --svg do not apply"
    ARGS --flood --generate=seq:5)
run("keys-out alone" 2 "--keys-out writes the keys of --flood" ARGS --keys-out=${WORK}
    --generate=seq:5)
run("bad search time" 2 "--search-time needs a number of seconds above 0, not '0'"
    ARGS --flood=10 --search-time=0)
run("flood tiny load factor" 2 "for --flood at load factor 1e-30 would need a table of more"
    ARGS --flood=100 --load-factor=1e-30)
