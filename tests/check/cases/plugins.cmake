# Hashes from shared objects that break their contract: whatever they do,
# the run ends with status 2 and a message that names the hash and its
# object, never with a verdict (0 or 1) or an internal error (3).
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(named "the hash '[a-z_]+' from ${PLUGIN}")
file(REMOVE ${WORK}/plugin.svg)
foreach(case
    "crashing_hash|${named} crashed with signal SIG[A-Z]+\n$"
    "exit_zero_hash|${named} ended the process with exit status 0\n$"
    "exit_seven_hash|${named} ended the process with exit status 7\n$"
    "underscore_exit_hash|${named} ended the process with exit status 0\n$"
    "changing_hash|${named} is not deterministic: it gave the key '[^']+' the hashes 0x[0-9a-f]+ and 0x[0-9a-f]+"
    "printing_hash|${named} wrote to standard output, which holds the report\n$"
    "closing_hash|${named} closed or replaced standard input\n$"
    "looping_hash|${named} did not return within 1 s \\(--hash-timeout\\)\n$")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 symbol)
  list(GET case 1 message)
  foreach(mode "--generate=uuid:100;--svg=${WORK}/plugin.svg" "--flood=100")
    start_clock()
    run("${symbol} ${mode}" 2 "^hashmap-check: ${message}" ARGS --hash-timeout=1 ${mode}
        --hash=xxh3 --hash-so=${PLUGIN}:${symbol})
    check_clock("${symbol} ${mode}" 10)
  endforeach()
endforeach()
if(EXISTS ${WORK}/plugin.svg)
  message(SEND_ERROR "a failed run left its chart behind")
endif()
# The report is all that standard output holds.
run("printing hash, output" 2 "wrote to standard output" ARGS --json --generate=uuid:100
    --hash-so=${PLUGIN}:printing_hash)
if(NOT output STREQUAL "")
  message(SEND_ERROR "printing hash: standard output holds more than the report:\n${output}")
endif()
# A hash that gives its keys other hashes on another thread: --flood's
# search runs on every CPU, and the keys it crafted then fill no bucket.
run("threaded hash --flood" 2 "^hashmap-check: ${named} gave the crafted keys other hashes"
    ARGS --flood=100 --hash-so=${PLUGIN}:threaded_hash)

# A constructor that aborts as its object loads.
run("aborting constructor" 2
    "^hashmap-check: the shared object ${ABORT_PLUGIN}, as it loaded, crashed with signal SIGABRT\n$"
    ARGS --hash-so=${ABORT_PLUGIN}:never_called --generate=uuid:100)

run("data symbol" 2 "'not_a_function' is not a function"
    ARGS --hash-so=${PLUGIN}:not_a_function --generate=uuid:100)
run("hash-so without symbol" 2 "--hash-so needs PATH:SYMBOL" ARGS --hash-so=${PLUGIN})
run("hash-so missing file" 2 "--hash-so: .*absent.so" ARGS --hash-so=${WORK}/absent.so:f
    --generate=seq:5)
run("hash-so missing symbol" 2 "no symbol 'no_such_hash'" ARGS --hash-so=${PLUGIN}:no_such_hash
    --generate=seq:5)

# A good plugin runs under the watcher as it runs without one: the poor
# verdict of a sticky hash is still exit 1.
run("supervised verdict" 1 "" ARGS --hash-so=${PLUGIN}:sticky --generate=uuid:100000)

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

# A C++ hash by its source name, "::" and all, or by its mangled name,
# which the table shows as the source spells it.
foreach(symbol "plugins::fnv1a" "_ZN7plugins5fnv1aEPKc")
  run("C++ hash ${symbol}" 0 "" ARGS --generate=uuid:2000 --hash=fnv1a
      --hash-so=${CPP_PLUGIN}:${symbol})
  # The same function: the same verdict and longest chain as the built-in.
  string(REGEX MATCH "\n([a-z]+) +fnv1a +([0-9]+) " row "${output}")
  set(builtin "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  string(REGEX MATCH "\n([a-z]+) +plugins::fnv1a +([0-9]+) " row "${output}")
  set(loaded "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  if(builtin STREQUAL " " OR NOT loaded STREQUAL builtin)
    message(SEND_ERROR "C++ hash ${symbol}: not the built-in fnv1a's row:\n${output}")
  endif()
endforeach()
