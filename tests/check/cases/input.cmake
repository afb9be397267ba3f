# How keys are read: lines, words and NUL-ended keys, repeats, NUL bytes counted and cut
# at, standard input, unreadable input, and lines too long for the memory
# allowed, refused before they are read whole.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# A trailing CR dropped, empty lines skipped, repeats counted once, '-' for
# standard input; with --words, runs of letters and digits.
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
# One of each, in the singular.
file(WRITE ${WORK}/one.txt "alpha\n")
file(WRITE ${WORK}/one.keys "alpha")
foreach(case "line|${WORK}/one.txt" "key|-z;${WORK}/one.keys")
  string(REPLACE "|" ";" case "${case}")
  list(POP_FRONT case unit)
  run("one ${unit}" 0 "" ARGS --hash=xxh3 ${case})
  if(NOT output MATCHES "^1 ${unit} read, holding 1 distinct key;")
    message(SEND_ERROR "one ${unit}: the first line is not in the singular:\n${output}")
  endif()
endforeach()
run("words" 0 "" INPUT ${WORK}/lines.txt ARGS --json --hash=xxh3 --words -)
json_get(keys "${output}" keys)
if(NOT keys EQUAL 4)  # alpha, beta, gamma, delta
  message(SEND_ERROR "words: ${keys} keys, expected 4")
endif()

# A NUL byte ends a key, as it would in the map; every line that holds one
# is counted, one that starts with it too, and said once.
execute_process(COMMAND printf "abc\\0def\\nplain\\n\\0x\\nabc\\0ghi\\n" OUTPUT_FILE ${WORK}/nul.txt)
run("NUL bytes" 0 "^hashmap-check: [^\n]*nul.txt:1: the line holds a NUL byte[^\n]*3 such lines[^\n]*\n$"
    ARGS --json --hash=xxh3 ${WORK}/nul.txt)
json_get(keys "${output}" keys)
if(NOT keys EQUAL 2)  # abc, plain
  message(SEND_ERROR "NUL bytes: ${keys} keys, expected 2")
endif()

# With -z, keys end in NUL bytes and hold their newlines: the same file
# read by lines has other keys. --words beside it is refused.
execute_process(COMMAND printf "one\\ntwo\\0one\\0\\0one\\ntwo\\0" OUTPUT_FILE ${WORK}/null.txt)
run("NUL-ended keys" 0 "" ARGS --json --hash=xxh3 -z ${WORK}/null.txt)
json_get(keys "${output}" keys)
json_get(read "${output}" keys_read)
if(NOT keys EQUAL 3 OR NOT read EQUAL 4)  # "one\ntwo" twice, "one", ""
  message(SEND_ERROR "NUL-ended keys: ${keys} keys of ${read}, expected 3 of 4")
endif()
run("NUL-ended keys with --words" 2 "--words and -z/--null each say how keys are cut"
    ARGS --hash=xxh3 --null --words ${WORK}/null.txt)

file(WRITE ${WORK}/empty.txt "")
file(WRITE ${WORK}/blank.txt "\n\r\n\n")
run("missing file" 2 "${WORK}/absent: No such file or directory" ARGS ${WORK}/absent)
run("a directory" 2 "${WORK}: Is a directory" ARGS ${WORK})
run("empty input" 2 "no keys in the input" INPUT ${WORK}/empty.txt ARGS)
run("only empty lines" 2 "no keys in the input" ARGS ${WORK}/blank.txt)
file(WRITE ${WORK}/many.txt "a\nb\nc\nd\ne\nf\ng\nh\n")
run("keys over the limit" 2 "many.txt: the distinct keys need more than the 1.0 KiB"
    ARGS --max-memory=1K ${WORK}/many.txt)

# An endless line, and an endless run of NUL bytes, under a memory limit
# of 256 MiB and an address space of 512 MiB: refused at the limit, with
# the line named, where keeping the line whole would run out of memory.
find_program(PRLIMIT prlimit)
if(PRLIMIT)
  foreach(source "yes aaaaaaaaaaaaaaa | tr -d '\\n'" "cat /dev/zero")
    start_clock()
    execute_process(
      COMMAND sh -c "${source} | \"$1\" --max-memory=256M --hash=xxh3 -" sh ${CHECK}
      TIMEOUT 120 RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
    check_clock("an endless line from ${source}" 60)
    if(NOT rc EQUAL 2 OR NOT err MATCHES "standard input:1: the line is longer than the 256 MiB")
      message(SEND_ERROR "an endless line from ${source}: exit ${rc}: ${err}")
    endif()
  endforeach()
  # A sanitizer's runtime needs more address space than that.
  if(NOT SANITIZE)
    execute_process(
      COMMAND sh -c "yes aaaaaaaaaaaaaaa | tr -d '\\n' | \"$1\" --as=536870912 \"$2\" --max-memory=256M --hash=xxh3 -"
              sh ${PRLIMIT} ${CHECK}
      RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 2 OR NOT err MATCHES "the line is longer than the 256 MiB")
      message(SEND_ERROR "an endless line in 512 MiB of address space: exit ${rc}: ${err}")
    endif()
  endif()
else()
  message(STATUS "an endless line in bounded memory: not tried, no prlimit (util-linux)")
endif()

run("generate without count" 2 "--generate needs SET:N" ARGS --generate=seq)
run("generate zero" 2 "--generate needs a count above 0, not '0'" ARGS --generate=seq:0)
run("generate bad count" 2 "--generate needs a count above 0, not '1e6'" ARGS --generate=seq:1e6)
run("unknown set" 2 "unknown key set 'words'" ARGS --generate=words:10)
run("set too small" 2 "the key set 'short' has only 242234 keys" ARGS --generate=short:300000)
run("generate and files" 2 "--generate reads no FILE" ARGS --generate=seq:5 ${WORK}/lines.txt)

# The chart is opened before the work, and removed when the run then fails.
run("svg not writable" 2 "${WORK}/absent/chart.svg: No such file or directory"
    ARGS --hash=xxh3 --generate=seq:5 --svg=${WORK}/absent/chart.svg)
file(REMOVE ${WORK}/failed.svg)
run("svg of a failed run" 2 "${WORK}/absent: No such file or directory"
    ARGS --hash=xxh3 --svg=${WORK}/failed.svg ${WORK}/absent)
if(EXISTS ${WORK}/failed.svg)
  message(SEND_ERROR "svg of a failed run: ${WORK}/failed.svg was left behind")
endif()
