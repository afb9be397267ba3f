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

run("fixture" 0 "" ARGS ${options} ${fixture})
if(NOT output STREQUAL expected)
  message(SEND_ERROR "fixture: output differs from wordfreq_expected.txt:\n${output}")
endif()
run("standard input" 0 "" INPUT ${fixture} ARGS ${options})
if(NOT output STREQUAL expected)
  message(SEND_ERROR "standard input: output differs from the file run:\n${output}")
endif()
run("dash for standard input" 0 "" INPUT ${fixture} ARGS ${options} -)
if(NOT output STREQUAL expected)
  message(SEND_ERROR "'-': output differs from the file run:\n${output}")
endif()

run("options after the file" 0 "" ARGS ${fixture} ${options})
if(NOT output STREQUAL expected)
  message(SEND_ERROR "options after the file: output differs from wordfreq_expected.txt:\n${output}")
endif()
run("missing file" 1 "wordfreq: ${WORK}/absent: No such file or directory" ARGS ${WORK}/absent)
# An unreadable file among others: reported, the others counted, exit 1.
run("one missing file among two" 1 "wordfreq: ${WORK}/absent: No such file or directory"
    ARGS ${options} ${WORK}/absent ${fixture})
if(NOT output STREQUAL expected)
  message(SEND_ERROR "one missing file among two: the readable file's counts differ:\n${output}")
endif()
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
