# End-to-end cases of the wordfreq example: exact output on a fixture, and a
# clear message with a non-zero exit for bad input.
#   cmake -DWORDFREQ=path -DBINARY=file -DDATA=dir -DWORK=dir [-DRUNNER=valgrind|-q|...] \
#         -P wordfreq_cases.cmake
string(REPLACE "|" ";" RUNNER "${RUNNER}")

set(PROGRAM ${WORDFREQ})
include(${CMAKE_CURRENT_LIST_DIR}/run_program.cmake)

file(READ ${DATA}/wordfreq_expected.txt expected)
set(fixture ${DATA}/wordfreq_input.txt)
set(options -n 5 -l 1 -b 4 --structure)

# Runs that must count exactly what the fixture holds: from a file, from
# standard input, with options after the file, and beside a missing file.
function(expect_fixture name expected_rc stderr_regex)
  run("${name}" ${expected_rc} "${stderr_regex}" ${ARGN})
  if(NOT output STREQUAL expected)
    message(SEND_ERROR "${name}: output differs from wordfreq_expected.txt:\n${output}")
  endif()
endfunction()
set(missing "wordfreq: ${WORK}/absent: No such file or directory")
expect_fixture("fixture" 0 "" ARGS ${options} ${fixture})
expect_fixture("standard input" 0 "" INPUT ${fixture} ARGS ${options})
expect_fixture("dash for standard input" 0 "" INPUT ${fixture} ARGS ${options} -)
expect_fixture("options after the file" 0 "" ARGS ${fixture} ${options})
expect_fixture("one missing file among two" 1 "${missing}" ARGS ${options} ${WORK}/absent ${fixture})
run("missing file" 1 "${missing}" ARGS ${WORK}/absent)
run("help" 0 "" ARGS --help)
if(NOT output MATCHES "A word is a run of ASCII letters, digits and underscores")
  message(SEND_ERROR "help: it does not say what a word is:\n${output}")
endif()
run("a directory" 1 "Is a directory" ARGS ${DATA})
run("unknown option" 2 "unknown option '-x'.*usage:" ARGS -x ${fixture})
run("count not a number" 2 "-n needs a count" ARGS -n ten ${fixture})
run("count missing" 2 "-n needs a count" ARGS -n)
run("load factor zero" 2 "-l needs a number above 0" ARGS -l 0 ${fixture})
run("load factor nan" 2 "-l needs a number above 0" ARGS -l nan ${fixture})

# One word of 2 MiB, then binary input: both are just bytes to split.
string(REPEAT "w" 2097152 long_word)
file(WRITE ${WORK}/long_word.txt "${long_word} short ${long_word}")
run("very long word" 0 "" ARGS -n 0 ${WORK}/long_word.txt)
if(NOT output MATCHES "^3 words, 2 distinct\n")
  message(SEND_ERROR "very long word: wrong totals:\n${output}")
endif()
run("binary input" 0 "" ARGS -n 3 ${BINARY})
