# hashmap-check --run: a program runs as it is, its output and exit status
# untouched, and the report names each map it made, where and with which
# hash, with its exact calls and its verdict, which is the file mode's for
# the same keys; children and threads
# included, inherited maps reported once, and the maps of a program that
# ends with _exit() counted as unreported.
#   cmake -DCHECK=path -DTRACED=path -DTRACED_EXIT=path [-DOBJCOPY=path] [-DSANITIZE=ON]
#         -DMANUAL=path -DWORK=dir -P run.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# The program's own output, which counts its callbacks' calls: the same
# traced as untraced, byte for byte.
execute_process(COMMAND ${TRACED} RESULT_VARIABLE untraced_status OUTPUT_VARIABLE expected_stdout)
if(NOT untraced_status EQUAL 3 OR NOT expected_stdout MATCHES
   "^strong 1990, weak 2000, inlined 100\nhash 300, supplier 120, visitor 50\nchild 300\ndone\n$")
  message(SEND_ERROR "the program untraced: status ${untraced_status}, output:\n${expected_stdout}")
endif()
run("traced program" 3 "" ARGS --run --json --all-maps --output=${WORK}/report.json -- ${TRACED})
if(NOT output STREQUAL expected_stdout)
  message(SEND_ERROR "traced program: its standard output changed:\n${output}")
endif()
file(READ ${WORK}/report.json report)
json_get(status "${report}" exit_status)
json_get(created "${report}" maps_created)
json_get(reported "${report}" maps_reported)
if(NOT status EQUAL 3 OR NOT created EQUAL 7 OR NOT reported EQUAL 7)
  message(SEND_ERROR "traced program: status ${status}, ${created} maps created, ${reported} reported")
endif()

# The line of the program's source that holds `text`.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../traced_program.c source)
function(line_of out text)
  set(number 0)
  foreach(line IN LISTS source)
    math(EXPR number "${number} + 1")
    string(FIND "${line}" "${text}" at)
    if(at GREATER -1)
      set(${out} ${number} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(SEND_ERROR "no line holds '${text}'")
endfunction()

# Each map, found by the function that made it: expected fields as
# PATH=VALUE, the path's parts joined with dots.
set(parent_pid "")
function(expect_map function)
  string(JSON count LENGTH "${report}" maps)
  math(EXPR last "${count} - 1")
  set(found "")
  foreach(index RANGE ${last})
    string(JSON name GET "${report}" maps ${index} created_at function)
    if(name STREQUAL function)
      list(APPEND found ${index})
    endif()
  endforeach()
  list(LENGTH found copies)
  list(GET ARGN 0 wanted)
  list(REMOVE_AT ARGN 0)
  if(NOT copies EQUAL wanted)
    message(SEND_ERROR "${function}: ${copies} maps, expected ${wanted}")
    return()
  endif()
  list(GET found 0 index)
  foreach(check IN LISTS ARGN)
    string(REPLACE "=" ";" check "${check}")
    list(GET check 0 path)
    list(GET check 1 expected)
    string(REPLACE "." ";" path "${path}")
    string(JSON got ERROR_VARIABLE error GET "${report}" maps ${index} ${path})
    if(error OR NOT got STREQUAL expected)
      message(SEND_ERROR "${function}: ${path} is '${got}', expected '${expected}' ${error}")
    endif()
  endforeach()
endfunction()

line_of(strong_line "hm_create(64, fnv1a")
line_of(weak_line "hm_create(16, first_byte_hash")
line_of(inlined_line "hm_create(8, fnv1a")
expect_map(make_strong_map 1 verdict=good hash.function=fnv1a buckets_asked=64
           load_factor=0.75 peak_size=2000 final_size=1990 capacity=4096 doublings=6
           calls.hm_put.inserted=2000 calls.hm_put.found=0 calls.hm_get.found=2000
           calls.hm_get.missed=100 calls.hm_delete.removed=10 calls.hm_delete.missed=5
           calls.hm_get_or_put_if_absent.inserted=0 calls.hm_visit=0
           created_at.line=${strong_line} judged_at_size=2000)
# (A value after = that is empty stands for null: no factor for a poor hash.)
expect_map(make_weak_map 1 verdict=poor hash.function=first_byte_hash
           calls.hm_put.inserted=2000 calls.hm_put.found=2000 longest_chain=2000
           created_at.line=${weak_line} recommended_load_factor.load_factor=)
expect_map(make_inlined_map 1 created_at.inlined_into=build_inlined
           created_at.line=${inlined_line} peak_size=100 verdict=good)
expect_map(thread_map 2 calls.hm_put.found=0 verdict=good)
expect_map(main 1 peak_size=300 calls.hm_put.inserted=300 verdict=good)
expect_map(use_callbacks 1 calls.hm_get_or_put_if_absent.inserted=120
           calls.hm_get_or_put_if_absent.found=180 calls.hm_visit=1 calls.hm_clear=1
           peak_size=120 final_size=0 hash.function=counted_hash)

# The strong map's verdict and its load factors, judged from its chains at
# each capacity, are those that the file mode gives for the same keys:
# key-0 to key-1999, which it held at its peak, before its first removal.
set(keys "")
foreach(i RANGE 0 1999)
  string(APPEND keys "key-${i}\n")
endforeach()
file(WRITE ${WORK}/strong-keys.txt "${keys}")
execute_process(COMMAND ${CHECK} --hash=fnv1a --json --load-factors ${WORK}/strong-keys.txt
                OUTPUT_VARIABLE file_mode RESULT_VARIABLE file_status)
if(NOT file_status EQUAL 0)
  message(SEND_ERROR "the file mode on the strong map's keys: exit ${file_status}")
endif()
string(JSON count LENGTH "${report}" maps)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${report}" maps ${index} created_at function)
  if(name STREQUAL "make_strong_map")
    set(strong ${index})
  endif()
endforeach()
foreach(field hit_cost cost_p_value longest_chain longest_chain_p_value)
  string(JSON traced GET "${report}" maps ${strong} ${field})
  string(JSON expected GET "${file_mode}" hashes 0 ${field})
  if(NOT traced STREQUAL expected)
    message(SEND_ERROR "strong map: ${field} is ${traced}, the file mode gives ${expected}")
  endif()
endforeach()
string(JSON factors LENGTH "${file_mode}" hashes 0 load_factors)
math(EXPR last "${factors} - 1")
foreach(index RANGE ${last})
  foreach(field load_factor capacity comparisons_per_hit comparisons_per_miss)
    string(JSON traced GET "${report}" maps ${strong} load_factors ${index} ${field})
    string(JSON expected GET "${file_mode}" hashes 0 load_factors ${index} ${field})
    if(NOT traced STREQUAL expected)
      message(SEND_ERROR "strong map, load factor ${index}: ${field} is ${traced}, "
                         "the file mode gives ${expected}")
    endif()
  endforeach()
endforeach()

# The file is named as the debug information names it; the child's map is
# the child's, under a pid of its own.
string(JSON count LENGTH "${report}" maps)
math(EXPR last "${count} - 1")
set(pids "")
foreach(index RANGE ${last})
  json_get(pid "${report}" maps ${index} pid)
  json_get(function "${report}" maps ${index} created_at function)
  json_get(file "${report}" maps ${index} created_at file)
  if(NOT file MATCHES "traced_program\\.c$")
    message(SEND_ERROR "${function}: made in '${file}'")
  endif()
  if(function STREQUAL "main")
    set(child_pid ${pid})
  else()
    list(APPEND pids ${pid})
  endif()
endforeach()
list(REMOVE_DUPLICATES pids)
list(LENGTH pids parents)
if(NOT parents EQUAL 1 OR pids STREQUAL child_pid)
  message(SEND_ERROR "the parent's maps come from pids '${pids}', the child's from ${child_pid}")
endif()
check_fields_described("--run JSON" "${report}" maps program exit_status maps_created
                       maps_reported maps_unreported maps_unrecorded maps_poor)
foreach(group created_at hash calls)
  string(JSON fields GET "${report}" maps 0 ${group})
  string(JSON length LENGTH "${fields}")
  math(EXPR last "${length} - 1")
  foreach(index RANGE ${last})
    string(JSON field MEMBER "${fields}" ${index})
    if(NOT manual MATCHES "\n\\.BR? ([^\n]*[^A-Za-z0-9_\n])?${field}([^A-Za-z0-9_\n][^\n]*)?\n")
      message(SEND_ERROR "the manual does not describe the --run JSON field ${group}.${field}")
    endif()
  endforeach()
endforeach()

# The report on standard error, after the program's own output; with
# --error-exitcode, the status says that a map is poor.
run("text report" 3 "\nhashmap-check: check_traced_program exited with status 3; 7 maps created, 7"
    ARGS --run -- ${TRACED})
if(NOT output STREQUAL expected_stdout)
  message(SEND_ERROR "text report: the program's standard output changed:\n${output}")
endif()
# Each function's calls by what they did, "failed" only where an insertion
# failed; and no word that all is well beside a poor map.
run("text report to a file" 3 "" ARGS --run --all-maps --output=${WORK}/report.txt -- ${TRACED})
file(READ ${WORK}/report.txt text)
if(NOT text MATCHES "\n    calls: hm_put 4000 \\(2000 found, 2000 inserted\\)\n" OR
   text MATCHES "failed" OR text MATCHES "No map is poor")
  message(SEND_ERROR "text report: calls or verdicts misreported:\n${text}")
endif()
check_width("text report" "${text}" 80)
# A hash is named by the line that declares it: in the optimised build the
# line table puts a function's first instruction on its first statement.
line_of(counted_hash_line "static uint64_t counted_hash(")
run("hash named by its line" 3 "\n    hash: counted_hash \\(traced_program.c:${counted_hash_line}\\)\n"
    ARGS --run --all-maps -- ${TRACED})
# The closing line names the site by its number and its first caller with
# the line of the call, inlined or not.
line_of(weak_call_line "weak = make_weak_map()")
run("error exit code" 9
    "poor: site 1, the map of make_weak_map \\(traced_program.c:${weak_line}\\) ← main[ \n]+\\(traced_program.c:${weak_call_line}\\),"
    ARGS --run --error-exitcode=9 ${TRACED})

# _exit() skips the exit handlers: the live map goes unreported, and says so.
run("_exit" 5 "" ARGS --run --json --output=${WORK}/exit.json -- ${TRACED_EXIT})
run("_exit text" 5 "\n1 map went unreported: its process ended without" ARGS --run ${TRACED_EXIT})
file(READ ${WORK}/exit.json report)
json_get(created "${report}" maps_created)
json_get(reported "${report}" maps_reported)
json_get(unreported "${report}" maps_unreported)
if(NOT created EQUAL 2 OR NOT reported EQUAL 1 OR NOT unreported EQUAL 1)
  message(SEND_ERROR "_exit: ${created} created, ${reported} reported, ${unreported} unreported")
endif()
# The map reported held no key: what nothing gives is there, as null.
foreach(field verdict judged_at_size load_factors recommended_load_factor worst_insert_us)
  string(JSON type ERROR_VARIABLE missing TYPE "${report}" maps 0 ${field})
  if(NOT type STREQUAL "NULL")
    message(SEND_ERROR "_exit: the empty map's ${field} is not null: ${type}${missing}")
  endif()
endforeach()

# A map line that its process wrote damaged is a map unreported, never a
# map reported that the report leaves out: the trace is not whole.
run("damaged map line" 9 "1 map went unreported: .*The trace is not whole"
    ARGS --run --error-exitcode=9 -- sh -c
    "printf 'created id=1\\nmap id=1 reported_at=destroy chains=5#1\\n' >> \"\${HASHMAP_TRACE_DIR#*:*:}/$$.0\"")

# Records damaged on purpose, read as untrusted input: each run ends in
# bounded time and memory with a report that says the trace is not whole,
# and the records' directory goes, whatever the program put in it, never
# taking a link's target with it: the records read through the directory
# that the tool made, wherever it went, are whole. `$d` is the records'
# directory, `$f` the shell's own record file.
set(tmp ${WORK}/damage-tmp)
file(REMOVE_RECURSE ${tmp} ${WORK}/victim)
file(MAKE_DIRECTORY ${tmp} ${WORK}/victim)
file(WRITE ${WORK}/victim/keep "")
set(ENV{TMPDIR} ${tmp})
find_program(PRLIMIT prlimit)
set(limited)
if(PRLIMIT AND NOT SANITIZE)
  set(limited ${PRLIMIT} --as=1000000000)
endif()
set(damages
    "second process line|printf 'process pid=1 parent=1 program=/x\\n' >> $f"
    "unknown line|printf 'bogus line\\n' >> $f"
    "a record without its process line|printf 'finished created=0\\n' > $d/99999.0"
    "chain length 2^64-1|printf 'created id=1\\nmap id=1 reported_at=destroy judged_at=destroy judged_size=1 judged_capacity=8 chains=8@18446744073709551615:1,0:7\\n' >> $f"
    "record that links to /dev/zero|ln -s /dev/zero $d/99999.0"
    "record that is a FIFO|mkfifo $d/99998.0"
    "record that links to nothing|ln -s nowhere $d/99997.0"
    "a directory in the records|mkdir $d/99995.0 && touch $d/99995.0/x"
    "the records' path swapped for a link|mv $d $d.moved && ln -s ${WORK}/victim $d|0")
# The same after the maps of a program that sh runs, in the record that
# its exec begins; its poor maps lead the report, and the damage is said
# of its process. Under a sanitizer a program that sh runs is not traced:
# the runtime would have to come first.
if(NOT SANITIZE)
  list(APPEND damages
       "second process line, after maps|${TRACED} >/dev/null & p=$!\nwait $p\nprintf 'process pid=1 parent=1 program=/x\\n' >> $d/$p.1|9|check_traced_program.: 1 line of its records is damaged")
endif()
foreach(damage IN LISTS damages)
  string(REPLACE "|" ";" damage "${damage}")
  list(GET damage 0 what)
  list(GET damage 1 snippet)
  set(wanted 9)
  set(said "The trace is not whole")
  list(LENGTH damage fields)
  if(fields GREATER 2)
    list(GET damage 2 wanted)
  endif()
  if(fields GREATER 3)
    list(GET damage 3 said)
  endif()
  execute_process(COMMAND ${limited} ${CHECK} --run --error-exitcode=9 -- sh -c
                          "d=\"\${HASHMAP_TRACE_DIR#*:*:}\"; f=\"$d/$$.0\"; ${snippet}"
                  TIMEOUT 60 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(GLOB left ${tmp}/*)
  if(NOT rc EQUAL wanted OR (wanted EQUAL 9 AND NOT err MATCHES "${said}") OR
     NOT EXISTS ${WORK}/victim/keep)
    message(SEND_ERROR "damaged records, ${what}: exit ${rc}\n${err}")
  endif()
  if(left AND NOT what MATCHES "swapped")
    message(SEND_ERROR "damaged records, ${what}: left in TMPDIR: ${left}")
  endif()
  if(left)
    file(REMOVE_RECURSE ${left})
  endif()
endforeach()
unset(ENV{TMPDIR})

# A program that a signal ends exits as a shell reports it, 128 + the signal.
run("signal" 143 "sh exited with status 143" ARGS --run -- sh -c "kill -TERM $$")

run("no program" 2 "--run needs a program to run" ARGS --run)
run("stack depth 0" 2 "--stack-depth needs a number of frames from 1 to 64, not '0'"
    ARGS --run --stack-depth=0 -- true)
run("interval without output" 2 "--interval needs --output=FILE" ARGS --run --interval=1 -- true)
run("missing program" 127 "hashmap-check: ${WORK}/absent: No such file or directory" ARGS --run ${WORK}/absent)
run("--run with --hash" 2 "--run judges the program's own maps" ARGS --run --hash=xxh3 -- ${TRACED})
run("--output alone" 2 "--output goes with --run" ARGS --output=x --generate=seq:5)

# A program whose path holds a space, a per cent sign and a non-ASCII
# letter is named as it is, in the report and in each map.
set(odd_directory "${WORK}/a 100% dir")
file(MAKE_DIRECTORY "${odd_directory}")
file(COPY_FILE ${TRACED_EXIT} "${odd_directory}/prögram")
run("odd path" 5 "" ARGS --run --json "--output=${WORK}/odd.json" -- "${odd_directory}/prögram")
file(READ ${WORK}/odd.json report)
json_get(program "${report}" program 0)
json_get(map_program "${report}" maps 0 program)
json_get(object "${report}" maps 0 created_at object)
if(NOT program STREQUAL "${odd_directory}/prögram" OR NOT map_program STREQUAL program OR
   NOT object STREQUAL program)
  message(SEND_ERROR "odd path: '${program}', the map's '${map_program}', made in '${object}'")
endif()

# Debug information kept apart, as distributions ship it, is found where
# its debug link points: beside the program or in .debug/ beside it.
if(OBJCOPY)
  set(split ${WORK}/split)
  file(REMOVE_RECURSE ${split})
  file(MAKE_DIRECTORY ${split}/.debug)
  file(COPY_FILE ${TRACED_EXIT} ${split}/program)
  execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${split}/program ${split}/program.debug
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${OBJCOPY} --strip-debug --add-gnu-debuglink=program.debug
                          ${split}/program WORKING_DIRECTORY ${split} COMMAND_ERROR_IS_FATAL ANY)
  run("debug link beside" 5 "created in main \\(traced_exit.c:[0-9]+\\)" ARGS --run --all-maps ${split}/program)
  file(RENAME ${split}/program.debug ${split}/.debug/program.debug)
  run("debug link in .debug" 5 "created in main \\(traced_exit.c:[0-9]+\\)" ARGS --run --all-maps ${split}/program)
endif()
