# hashmap-check --run as a guest: programs that do what real programs do
# run traced exactly as alone (status, standard output and error, the files
# they make), and the report is whole or says what it missed, with
# --error-exitcode's status then.
#   cmake -DCHECK=path -DGUEST=path -DGUEST_OTHER=path -DGUEST_PLAIN=path -DGUEST_CPP=path
#         -DGUEST_DLOPEN=path -DLIBRARY=path [-DGUEST_MALLOC=path] [-DGUEST_ASAN=path] -DMANUAL=path -DWORK=dir -P guest.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# The records go to a TMPDIR of the test's own, which every run must leave
# empty.
set(tmp ${WORK}/tmp)
file(REMOVE_RECURSE ${tmp})
file(MAKE_DIRECTORY ${tmp})
set(ENV{TMPDIR} ${tmp})

function(check_tmp_empty what)
  file(GLOB left ${tmp}/*)
  if(left)
    message(SEND_ERROR "${what}: left in TMPDIR: ${left}")
    file(REMOVE_RECURSE ${left})
  endif()
endfunction()

# The report in FILE as one line, each run of spaces and newlines one
# space, so that a sentence matches whole; empty where there is none.
function(flat_report out file)
  set(text "")
  if(EXISTS ${file})
    file(READ ${file} text)
    string(REGEX REPLACE "[ \n]+" " " text "${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Addresses and pids differ from run to run, and a stack traced has the
# interposer's frames in it: a sanitizer's report is compared without
# them, its leaks and sizes whole.
function(masked out text)
  string(REGEX REPLACE "0x[0-9a-f]+" "0x?" text "${text}")
  string(REGEX REPLACE "==[0-9]+==" "==?==" text "${text}")
  string(REGEX REPLACE "\n    #[0-9]+ [^\n]*" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# guest(<name> <traced status> <report regex> [SITES] [OPTIONS options...] COMMAND program args...)
# Runs the program alone, then traced with OPTIONS: both must give the same
# standard output and error; the traced status is <traced status>, or the
# one alone where that is "alone". The report must match the regex. The
# report lists every map in full (--all-maps), unless SITES asks for the
# report by site as it comes by default.
function(guest name traced_rc report_regex)
  cmake_parse_arguments(PARSE_ARGV 3 opt "SITES" "" "OPTIONS;COMMAND")
  if(NOT opt_SITES)
    list(APPEND opt_OPTIONS --all-maps)
  endif()
  execute_process(COMMAND ${opt_COMMAND} TIMEOUT 120 RESULT_VARIABLE alone_rc
                  OUTPUT_VARIABLE alone_out ERROR_VARIABLE alone_err)
  execute_process(COMMAND ${CHECK} --run ${opt_OPTIONS} --output=${WORK}/${name}.txt --
                          ${opt_COMMAND}
                  TIMEOUT 120 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(traced_rc STREQUAL "alone")
    set(traced_rc ${alone_rc})
  endif()
  masked(alone_err "${alone_err}")
  masked(err "${err}")
  if(NOT rc STREQUAL traced_rc)
    message(SEND_ERROR "${name}: exit ${rc} traced, expected ${traced_rc} (${alone_rc} alone)\n${err}")
  endif()
  if(NOT out STREQUAL alone_out)
    message(SEND_ERROR "${name}: standard output traced:\n${out}\nalone:\n${alone_out}")
  endif()
  if(NOT err STREQUAL alone_err)
    message(SEND_ERROR "${name}: standard error traced:\n${err}\nalone:\n${alone_err}")
  endif()
  flat_report(report ${WORK}/${name}.txt)
  if(NOT report MATCHES "${report_regex}")
    message(SEND_ERROR "${name}: the report does not match '${report_regex}':\n${report}")
  endif()
  check_tmp_empty(${name})
  set(report "${report}" PARENT_SCOPE)
  set(traced_err "${err}" PARENT_SCOPE)
endfunction()

# main() returns while four threads change their maps: never a crash, run
# after run, and each map keeps the judgement of its last doubling.
foreach(round RANGE 1 20)
  guest(threads-${round} alone "since other threads were still running at exit"
        OPTIONS --error-exitcode=9 COMMAND ${GUEST} threads)
endforeach()
# A map filled before the program starts its threads keeps a judgement
# from a doubling, though its process had one thread then.
guest(late-threads alone "judged at [0-9]+ keys in [0-9]+ buckets, at its last doubling,.*: good"
      COMMAND ${GUEST} late-threads)
# A thread with the smallest stack that POSIX allows makes, judges and
# reports a map.
guest(small-stack 0 "1 map created, 1 reported" COMMAND ${GUEST} small-stack)
# hm_get() from a signal handler, while the same thread is inside the
# interposer as often as not: never a deadlock.
guest(signal 0 "No map is poor\\." COMMAND ${GUEST} signal)
# Maps made in a signal handler: each one counted, recorded or not (one
# made while its thread was inside the interposer is unrecorded, and the
# trace not whole); their stacks end at the handler, so that they are one
# site however many places the signal interrupted.
# ThreadSanitizer defers a signal to a point of its own, and calls the
# handler's malloc() unsafe.
if(NOT SANITIZE MATCHES "thread")
  guest(signal-maps 0 "" SITES COMMAND ${GUEST} signal-maps ${WORK}/signal-maps.count)
  file(READ ${WORK}/signal-maps.count made)
  string(REGEX MATCHALL " [0-9]+ make_in_[a-z]+ " rows "${report}")
  list(LENGTH rows site_count)
  if(NOT report MATCHES " ${made} maps created, " OR NOT site_count EQUAL 2)
    message(SEND_ERROR "signal-maps: ${made} maps made, ${site_count} sites:\n${report}")
  endif()
  # A map destroyed in a handler that interrupted the interposer is never
  # walked after it was freed: the process exits as alone, and the map is
  # counted as unreported, for the reason it was.
  guest(destroy-in-handler 0 "[0-9]+ maps? went unreported: (it was|they were) destroyed from a signal handler while its thread was inside the interposer\\..*The trace is not whole"
        SITES COMMAND ${GUEST} destroy-in-handler)
endif()
# An allocator of the program's own sees the same allocations, and its
# failure the same results; a failed insertion is told from a found key,
# the second one too, when errno still holds the first one's ENOMEM.
# A map whose record the library could not allocate was never made.
if(GUEST_MALLOC)
  guest(malloc 0 "2 maps created.*hm_put 3 \\(0 found, 1 inserted, 2 failed\\)"
        COMMAND ${GUEST_MALLOC})
endif()
# A constant hash on three keys in four buckets: no placement of them
# could be shown poor, and the verdict says so, never "good"; its three
# insertions walked chains of 0, 1 and 2 keys (uniform hashing: 0, 1/4
# and 2/4 of a key), and its site leads the table of sites; the other
# site's map, not judged, has its comparisons counted all the same. A map
# of two keys alive at exit beside a thread is not judged, and could not
# have been poor: the trace is whole all the same.
guest(few-keys 0 "1 few_keys [^ ]+ main constant_hash 1 3 too few 3 75% 2 few_keys [^ ]+ main constant_hash 1 2 too few 1 25% .*judged at 3 keys in 4 buckets: too few keys to tell.* its calls made 3 string comparisons, each call's counted: 4.00 times the 0.75 that uniform hashing would make of the same calls .*not judged: 2 keys in 4 buckets are too few to tell a poor hash from a good one No map is poor\\."
      OPTIONS --error-exitcode=9 COMMAND ${GUEST} few-keys)
# The same maps told apart by the place that made them, the costlier
# site first, with its share of the comparisons of the run.
guest(few-keys-sites 0 "\"sites\": \\[ { .*\"maps\": 1, \"maps_poor\": 0, \"fewest_keys\": 3, \"median_keys\": 3, \"most_keys\": 3, \"comparisons\": 3, \"comparisons_uniform\": 0.75, \"comparisons_advised\": 3, \"comparisons_error\": 0, \"maps_estimated\": 0, \"maps_with_costly_load_factor\": 0, \"share\": 0.75, \"worst_map\": 0 }, { .*\"fewest_keys\": 2, .*\"comparisons\": 1, \"comparisons_uniform\": 0.25, \"comparisons_advised\": 1, \"comparisons_error\": 0, \"maps_estimated\": 0, \"maps_with_costly_load_factor\": 0, \"share\": 0.25, \"worst_map\": 1 } \\], \"maps\": \\["
      OPTIONS --json COMMAND ${GUEST} few-keys)
# A site of two maps, one judged and one that could not be: the site is
# never called good, and the trace is not whole.
# One function that makes the maps of three callers, two of them with one
# hash: three sites, the poor one first, with the built-in hashes tried on
# its keys.
guest(factory 0 "1 make_table [^ ]+ load_group... first_byte 1 1000 poor [0-9]+ 100% 2 make_table [^ ]+ load_users... fnv1a 3 500 good [0-9]+ 0% 3 make_table [^ ]+ load_admin... fnv1a 1 100 good .*site 1: make_table \\(guest_program.c:[0-9]+\\) [^ ]+ load_groups \\(guest_program.c:[0-9]+\\).*the built-in hashes, judged on its 1000 keys: xxh3 good, .* For keys your program controls: [a-z0-9]+; for keys from outside, siphash13 under a secret key\\. fnv1a, good on these keys \\(hit cost [0-9.]+\\), needs no library; in C or C\\+\\+, with <stdint.h>: static uint64_t fnv1a\\(const char \\*key\\) { uint64_t h = 14695981039346656037u; .* With [a-z0-9]+ on these keys: Load factor: "
      SITES COMMAND ${GUEST} factory)
# With two frames kept, the factory's three callers are still three sites.
guest(factory-two-frames 0 "1 make_table [^ ]+ load_groups first_byte 1 1000 poor [0-9]+ 100% 2 make_table [^ ]+ load_users fnv1a 3 500 good [0-9]+ 0% 3 make_table [^ ]+ load_admins fnv1a 1 100 good "
      SITES OPTIONS --stack-depth=2 COMMAND ${GUEST} factory)
# With one frame kept, the maps of one function and one hash are one site.
guest(factory-one-frame 0 "1 make_table first_byte 1 1000 poor [0-9]+ 100% 2 make_table fnv1a 4 500 good "
      SITES OPTIONS --stack-depth=1 COMMAND ${GUEST} factory)
# A program that opens the library itself and finds its functions with
# dlsym(), through its handle or RTLD_DEFAULT, or with dlvsym() through
# its handle, is traced as a linked one: its poor map is seen.
foreach(from handle default ${VERSION_NODE})
  guest(dlopen-${from} 9 "1 map created, 1 reported, in 1 process .*hm_create\\(16, hash, 0.75\\): 3000 keys.*: poor"
        OPTIONS --error-exitcode=9 COMMAND ${GUEST_DLOPEN} ${LIBRARY} ${from})
endforeach()
# hashmap-check run by the traced program: its own maps are the tool's,
# not the program's, and the maps of the program it runs are in its own
# report, which the outer one cannot vouch for.
guest(nested 9 "0 maps created, .*\\(hashmap-check\\): a hashmap-check of its own, whose maps are the tool's and not listed.*The trace is not whole"
      SITES OPTIONS --error-exitcode=9
      COMMAND ${CHECK} --run --output=${WORK}/inner.txt -- ${GUEST} sites)
file(READ ${WORK}/inner.txt inner)
if(NOT inner MATCHES "\n1 poor_table [^\n]* poor ")
  message(SEND_ERROR "nested: the inner report lost the program's poor map:\n${inner}")
endif()
# Maps made by a supplier: their site is the program's functions alone,
# the library's and the interposer's frames between them left out.
guest(supplied 0 "site 2: new_set \\(guest_program.c:[0-9]+\\) ← supply_set \\(guest_program.c:[0-9]+\\) ← s"
      COMMAND ${GUEST} supplied)
# A hash in memory that no object holds, as a JIT makes: named as such,
# never as part of the program.
guest(jit-hash 0 "hash: \\[anonymous\\]\\+0x[0-9a-f]+ " COMMAND ${GUEST} jit-hash)
# A server stopped by SIGTERM, as servers are, runs no exit handlers: its
# poor map is shown as it was last judged, at its last doubling, and the
# report says so.
find_program(TIMEOUT timeout)
if(TIMEOUT)
  execute_process(COMMAND ${TIMEOUT} --preserve-status -s TERM 2 ${CHECK} --run --error-exitcode=9
                          --output=${WORK}/stopped.txt -- ${GUEST} stopped
                  TIMEOUT 60 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  flat_report(report ${WORK}/stopped.txt)
  if(NOT rc EQUAL 9 OR NOT report MATCHES "poor: site 1, the map of stopped_mode" OR
     NOT report MATCHES "1 map is shown as it was last judged")
    message(SEND_ERROR "stopped by SIGTERM: exit ${rc}: ${report} ${err}")
  endif()
endif()
# A process killed outright keeps what it wrote: its poor map destroyed
# before is reported, the map alive is counted as unreported, and the
# trace is not whole.
guest(killed 9 "2 maps created, 1 reported, in 1 process .*hm_create\\(16, hash, 0.75\\): 500 keys.*: poor.*1 map went unreported"
      OPTIONS --error-exitcode=9 COMMAND ${GUEST} killed)
find_program(UNSHARE unshare)
file(MAKE_DIRECTORY ${WORK}/full)
# A program that fills the disk of the records: the lines that could not
# be written are counted in the line that ends the file, kept for it, and
# the trace is not whole; the poor map among them may be lost, never
# called clean. Where the test may mount a small tmpfs of its own.
if(UNSHARE)
  execute_process(COMMAND ${UNSHARE} -rm sh -c
                          "mount -t tmpfs -o size=4m tmpfs \"$0\" || exit 77; TMPDIR=\"$0\" \"$@\""
                          ${WORK}/full ${CHECK} --run --error-exitcode=9 --output=${WORK}/disk.txt
                          -- ${GUEST} fill-disk ${WORK}/full
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 77)
    flat_report(report ${WORK}/disk.txt)
    if(NOT rc EQUAL 9 OR NOT out STREQUAL "filled\n" OR
       NOT report MATCHES "lines? of its records could not be written .*The trace is not whole")
      message(SEND_ERROR "a full disk: exit ${rc}, '${out}', report '${report}' ${err}")
    endif()
  endif()
endif()
# A program of many small maps from three places: the tool's memory grows
# with the sites, not the maps, so that 300,000 maps fit in an address
# space of 1 GB (a sanitizer's runtime needs more than that by itself).
# The JSON gives the same sites, and with --all-maps every map.
find_program(PRLIMIT prlimit)
if(PRLIMIT AND NOT SANITIZE)
  set(limited ${PRLIMIT} --as=1000000000)
  foreach(format text json)
    set(options --output=${WORK}/small-maps.${format})
    if(format STREQUAL "json")
      list(APPEND options --json)
    endif()
    execute_process(COMMAND ${GUEST} small-maps 300000 OUTPUT_VARIABLE alone_out)
    execute_process(COMMAND ${limited} ${CHECK} --run ${options} -- ${GUEST} small-maps 300000
                    TIMEOUT 300 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    flat_report(small ${WORK}/small-maps.${format})
    if(NOT rc EQUAL 0 OR NOT out STREQUAL alone_out)
      message(SEND_ERROR "300,000 maps in 1 GB (${format}): exit ${rc}, output '${out}': ${err}")
    elseif(format STREQUAL "text" AND NOT small MATCHES
           "300000 maps created, 300000 reported, in 1 process # .* 1 small_user [^ ]+ [^ ]+ fnv1a 100000 5 good 500000 33% 2 small_group [^ ]+ [^ ]+ fnv1a 100000 5 good 500000 33% 3 small_session ")
      message(SEND_ERROR "300,000 maps in 1 GB: the sites are not as made:\n${small}")
    elseif(format STREQUAL "json")
      foreach(index RANGE 2)
        foreach(field maps fewest_keys median_keys most_keys comparisons)
          string(JSON value GET "${small}" sites ${index} ${field})
          list(APPEND fields ${value})
        endforeach()
      endforeach()
      string(JSON listed LENGTH "${small}" maps)
      list(REMOVE_DUPLICATES fields)
      if(NOT fields STREQUAL "100000;5;500000" OR NOT listed EQUAL 3)
        message(SEND_ERROR "300,000 maps in 1 GB: the sites' maps, sizes and comparisons in the "
                           "JSON are ${fields}, with ${listed} maps listed")
      endif()
    endif()
  endforeach()
  check_tmp_empty("300,000 maps")
endif()
# Every map is listed, in a line of its own or in one of maps alike: the
# program folds them, each fold's line counting the maps it took since its
# last, as the count doubles. The keys of each fold are saved once, as its
# first map's.
file(REMOVE_RECURSE ${WORK}/small-keys)
guest(small-maps-all 0 "" OPTIONS --json --save-keys=${WORK}/small-keys
      COMMAND ${GUEST} small-maps 3000)
file(GLOB saved ${WORK}/small-keys/*.keys)
list(LENGTH saved saved_count)
if(NOT saved_count EQUAL 3)
  message(SEND_ERROR "3,000 maps of three sites: ${saved_count} key files saved")
endif()
string(JSON lines LENGTH "${report}" maps)
set(listed 0)
set(alike_counts)
math(EXPR last "${lines} - 1")
foreach(index RANGE ${last})
  string(JSON alike GET "${report}" maps ${index} alike)
  math(EXPR listed "${listed} + ${alike}")
  list(APPEND alike_counts ${alike})
endforeach()
string(JSON site_maps GET "${report}" sites 2 maps)
if(NOT listed EQUAL 3000 OR NOT site_maps EQUAL 1000 OR lines GREATER 60)
  message(SEND_ERROR "3,000 maps with --all-maps: ${listed} listed in ${lines} lines "
                     "(${alike_counts}), ${site_maps} in the third site")
endif()

# Maps alike in all but their chains are not one: of 100 maps of two keys,
# each with two insertions and two hits, the 50 whose keys share a bucket
# cost 4 comparisons (insertions walk 0 and 1 keys, hits find theirs
# first and second) and the other 50 cost 2, so 300 in all (400 or 200
# where one kind stood for both).
guest(pairs 0 "" OPTIONS --json COMMAND ${GUEST} pairs)
string(JSON pair_maps GET "${report}" sites 0 maps)
string(JSON pair_comparisons GET "${report}" sites 0 comparisons)
if(NOT pair_maps EQUAL 100 OR NOT pair_comparisons EQUAL 300)
  message(SEND_ERROR "pairs: ${pair_maps} maps, ${pair_comparisons} comparisons")
endif()

# The maps folded into their sites as they are read. One place at two
# load factors is two sites, and the table shows the factors; sites that cost nothing come last, the
# first made first. A site's comparisons are its maps' added up, its worst
# map is the costlier of two poor ones, its median the lower of an even
# count; only the worst is tried with the built-in hashes, at the map's
# own load factor, as the file mode judges its saved keys.
file(REMOVE_RECURSE ${WORK}/site-keys)
guest(sites 0 "1 poor_table [^ ]+ sites[^ ]* first_byte 2 2 300 poor 49800 99% 2 at_load_factor [^ ]+ s[^ ]* fnv1a 0.75 1 200 good [0-9]+ [01]% 3 at_load_factor [^ ]+ s[^ ]* fnv1a 0.25 1 200 good [0-9]+ [01]% 4 empty_early [^ ]+ [^ ]+ fnv1a 0.75 1 0 too few 0 0% 5 empty_late.* 1: poor_table \\(guest_program.c:[0-9]+\\) ← sites_mode \\(guest_program.c:[0-9]+\\) .* 2 maps of 100 to 300 keys at their peaks \\(median 100\\), 2 poor"
      SITES COMMAND ${GUEST} sites)
guest(sites-json 0 "" OPTIONS --json --save-keys=${WORK}/site-keys COMMAND ${GUEST} sites)
# The first map made held no key: the keys of each of the four judged
# maps after it are saved all the same.
file(GLOB saved ${WORK}/site-keys/*.keys)
list(LENGTH saved saved_count)
if(NOT saved_count EQUAL 4)
  message(SEND_ERROR "sites: ${saved_count} key files saved, not 4: ${saved}")
endif()
string(JSON site_count LENGTH "${report}" sites)
string(JSON map_count LENGTH "${report}" maps)
string(JSON poor_worst GET "${report}" sites 0 worst_map)
string(JSON poor_map GET "${report}" maps ${poor_worst})
foreach(check "site_count 5" "map_count 6")
  string(REPLACE " " ";" check "${check}")
  list(GET check 0 name)
  list(GET check 1 wanted)
  if(NOT ${name} EQUAL wanted)
    message(SEND_ERROR "sites: ${name} is ${${name}}, not ${wanted}")
  endif()
endforeach()
set(sums 0)
set(costly "")
foreach(index RANGE 5)
  string(JSON function GET "${report}" maps ${index} created_at function)
  string(JSON peak GET "${report}" maps ${index} peak_size)
  string(JSON factor GET "${report}" maps ${index} load_factor)
  if(function STREQUAL "poor_table")
    string(JSON comparisons GET "${report}" maps ${index} comparisons)
    math(EXPR sums "${sums} + ${comparisons}")
    string(JSON candidates TYPE "${report}" maps ${index} candidates)
    if((peak EQUAL 100 AND NOT candidates STREQUAL "NULL") OR
       (peak EQUAL 300 AND NOT candidates STREQUAL "OBJECT"))
      message(SEND_ERROR "sites: the poor map of ${peak} keys has candidates ${candidates}")
    endif()
  elseif(function STREQUAL "at_load_factor" AND factor STREQUAL "0.25")
    string(JSON costly GET "${report}" maps ${index} load_factor_costly)
    # Six doublings, each timed: the slowest took some time.
    string(JSON doublings GET "${report}" maps ${index} doublings)
    string(JSON slowest GET "${report}" maps ${index} worst_insert_us)
    if(NOT doublings EQUAL 6 OR NOT slowest GREATER 0)
      message(SEND_ERROR "sites: ${doublings} doublings, the slowest taking ${slowest} us")
    endif()
  endif()
endforeach()
string(JSON site_sum GET "${report}" sites 0 comparisons)
string(JSON median GET "${report}" sites 0 median_keys)
string(JSON worst_peak GET "${poor_map}" peak_size)
string(JSON early GET "${report}" sites 3 created_at function)
if(NOT site_sum EQUAL sums OR NOT median EQUAL 100 OR NOT worst_peak EQUAL 300 OR
   NOT costly STREQUAL "ON" OR NOT early STREQUAL "empty_early")
  message(SEND_ERROR "sites: comparisons ${site_sum} of maps adding up to ${sums}, median "
                     "${median}, worst of ${worst_peak} keys, load factor 0.25 costly '${costly}', "
                     "site 4 ${early}")
endif()
string(JSON pid GET "${poor_map}" pid)
string(JSON id GET "${poor_map}" id)
execute_process(COMMAND ${CHECK} -z --load-factor=2 --buckets=16 --json
                        ${WORK}/site-keys/${pid}-${id}.keys
                RESULT_VARIABLE rc OUTPUT_VARIABLE judged ERROR_VARIABLE err)
string(JSON hashes LENGTH "${judged}" hashes)
math(EXPR last "${hashes} - 1")
foreach(index RANGE ${last})
  string(JSON read_back GET "${judged}" hashes ${index} hit_cost)
  string(JSON traced GET "${poor_map}" candidates hashes ${index} hit_cost)
  if(NOT traced STREQUAL read_back)
    message(SEND_ERROR "sites: candidate ${index} costs ${traced} a hit, ${read_back} read back\n${err}")
  endif()
endforeach()
# The advice for the hash it names is the file mode's on the same keys,
# apart from the hits that the file mode times. Under a sanitizer the file
# mode cannot weigh the allocator's bytes, and its reasons say so.
string(JSON advised GET "${poor_map}" candidates trusted_keys)
string(JSON traced_advice GET "${poor_map}" candidates recommended_load_factor)
execute_process(COMMAND ${CHECK} -z --hash=${advised} --load-factors --load-factor=2 --buckets=16
                        --json ${WORK}/site-keys/${pid}-${id}.keys
                OUTPUT_VARIABLE judged ERROR_VARIABLE err)
string(JSON read_back_advice GET "${judged}" recommended_load_factor)
set(advice_fields load_factor)
if(NOT SANITIZE)
  list(APPEND advice_fields reason)
endif()
foreach(field ${advice_fields})
  string(JSON traced GET "${traced_advice}" ${field})
  string(JSON read_back GET "${read_back_advice}" ${field})
  string(REGEX REPLACE " \\(hits measured [^)]*\\)" "" read_back "${read_back}")
  if(NOT traced STREQUAL read_back)
    message(SEND_ERROR "sites: with ${advised}, the advice's ${field} is '${traced}', and "
                       "'${read_back}' read back\n${err}")
  endif()
endforeach()

# A map of one bucket is judged in the table of load factor 0.75, which
# can tell: its saved keys give the file mode the same figures there, and
# the built-in hashes are judged in that table too.
file(REMOVE_RECURSE ${WORK}/one-keys)
guest(one-bucket 0 "" SITES OPTIONS --json --save-keys=${WORK}/one-keys COMMAND ${GUEST} one-bucket)
string(JSON one GET "${report}" maps 0)
string(JSON pid GET "${one}" pid)
string(JSON id GET "${one}" id)
foreach(hash --hash-so=${PLUGIN}:first_byte "")
  execute_process(COMMAND ${CHECK} -z ${hash} --buckets=1 --load-factor=0.75 --json
                          ${WORK}/one-keys/${pid}-${id}.keys
                  OUTPUT_VARIABLE judged ERROR_VARIABLE err)
  foreach(field verdict hit_cost longest_chain)
    string(JSON read_back GET "${judged}" hashes 0 ${field})
    if(hash STREQUAL "")
      string(JSON traced GET "${one}" candidates hashes 0 ${field})
    else()
      string(JSON traced GET "${one}" ${field})
    endif()
    if(NOT traced STREQUAL read_back)
      message(SEND_ERROR "one bucket: ${field} '${traced}' traced, '${read_back}' read back "
                         "(${hash})\n${err}")
    endif()
  endforeach()
endforeach()

# The keys saved, read back by the file mode under the program's own hash,
# give the figures of the run.
file(REMOVE_RECURSE ${WORK}/keys)
guest(factory-keys 0 "" SITES OPTIONS --json --save-keys=${WORK}/keys COMMAND ${GUEST} factory)
string(JSON worst GET "${report}" sites 0 worst_map)
string(JSON poor GET "${report}" maps ${worst})
string(JSON pid GET "${poor}" pid)
string(JSON id GET "${poor}" id)
execute_process(COMMAND ${CHECK} -z --hash-so=${PLUGIN}:first_byte --buckets=16 --json
                        ${WORK}/keys/${pid}-${id}.keys
                RESULT_VARIABLE rc OUTPUT_VARIABLE judged ERROR_VARIABLE err)
string(JSON judged GET "${judged}" hashes 0)
foreach(field verdict hit_cost longest_chain)
  string(JSON traced GET "${poor}" ${field})
  string(JSON read_back GET "${judged}" ${field})
  if(NOT traced STREQUAL read_back)
    message(SEND_ERROR "saved keys: ${field} is ${read_back} read back, ${traced} traced\n${err}")
  endif()
endforeach()
string(JSON good GET "${poor}" candidates hashes 0 verdict)
if(NOT good STREQUAL "good")
  message(SEND_ERROR "saved keys: the first candidate is ${good} on the poor map's keys")
endif()
# The saved keys are the user's alone, as the records are.
execute_process(COMMAND stat -c %a ${WORK}/keys ${WORK}/keys/${pid}-${id}.keys
                OUTPUT_VARIABLE modes)
string(REPLACE "\n" " " modes "${modes}")
if(NOT modes STREQUAL "700 600 ")
  message(SEND_ERROR "saved keys: the directory and a file have modes ${modes}")
endif()
# A --save-keys that no key file could go into is refused before the
# program runs.
file(WRITE ${WORK}/not-a-directory "")
file(CREATE_LINK ${WORK}/nowhere ${WORK}/keys-link SYMBOLIC)
foreach(directory ${WORK}/not-a-directory ${WORK}/keys-link ${WORK}/missing/keys)
  execute_process(COMMAND ${CHECK} --run --save-keys=${directory} -- ${GUEST} order
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR out MATCHES "made" OR NOT err MATCHES "--save-keys: ")
    message(SEND_ERROR "--save-keys=${directory}: exit ${rc}, '${out}', '${err}'")
  endif()
endforeach()
# Keys that fill the disk: the report is written all the same, and says
# how many maps' keys are missing; no part of a key file is left. Where
# the test may mount a small tmpfs of its own.
file(REMOVE_RECURSE ${WORK}/full)
file(MAKE_DIRECTORY ${WORK}/full)
if(UNSHARE)
  execute_process(COMMAND ${UNSHARE} -rm sh -c
                          "mount -t tmpfs -o size=16k tmpfs \"$1\" || exit 77; shift; \"$@\"; status=$?; ls -a \"$0/keys\" >&2; exit $status"
                          ${WORK}/full ${WORK}/full ${CHECK} --run --save-keys=${WORK}/full/keys
                          --output=${WORK}/full.txt -- ${GUEST} many-maps
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE listed)
  if(NOT rc EQUAL 77)
    flat_report(report ${WORK}/full.txt)
    if(NOT rc EQUAL 0 OR NOT report MATCHES
       "--save-keys: the keys of [0-9]+ maps could not be saved in [^ ]+: No space left on device\\."
       OR listed MATCHES "XXXXXX|\\.keys\\.")
      message(SEND_ERROR "--save-keys on a full disk: exit ${rc}, report '${report}', left '${listed}'")
    endif()
  endif()
endif()
# Ten thousand small maps from one place: the report stays short.
guest(many-maps 0 "2 make_table [^ ]+ load_users... fnv1a 10000 20 good .*9999 other maps of this site are not listed|No other site"
      SITES COMMAND ${GUEST} many-maps)
file(STRINGS ${WORK}/many-maps.txt lines)
list(LENGTH lines line_count)
if(line_count GREATER 100)
  message(SEND_ERROR "many-maps: the report has ${line_count} lines")
endif()
guest(half-judged 9 "1 filled_map [^ ]+ half_judge... fnv1a 2 1000 unjudged 450 100% "
      OPTIONS --error-exitcode=9 COMMAND ${GUEST} half-judged)
# Forked children that read a map they inherit: their calls are counted
# under the parent's map, which alone is reported; those of the child that
# then execs (a sixth image) too.
guest(forked-readers 0 "1 map created, 1 reported, in 6 processes.*hm_get 100 \\(100 found, 0 missed\\); hm_put 100 \\(0 found, 100 inserted\\) calls in 4 children, which inherited it: hm_get 60000 \\(60000 found, 0 missed\\) judged at.* its calls made [6-9][0-9][0-9][0-9][0-9] string comparisons, each call's counted"
      COMMAND ${GUEST} forked-readers)
# C++ names as the source spells them: a hash in an anonymous namespace,
# a map made by a class's method in a namespace.
guest(cpp 0 "created in store::Registry::make[ (,].*hash: \\(anonymous namespace\\)::fnv1a[ \n]"
      COMMAND ${GUEST_CPP})
# Maps are listed in the order they were made, not that of their records.
guest(order 0 "hm_create\\(1, .*hm_create\\(2, .*hm_create\\(4, " COMMAND ${GUEST} order)
# A program without debug information, where the environment names a
# debuginfod server: the tool asks no server for the program's names, and
# leaves no cache of its answers in the user's home.
set(ENV{XDG_CACHE_HOME} ${WORK}/cache)
set(ENV{DEBUGINFOD_URLS} http://127.0.0.1:1)
file(REMOVE_RECURSE ${WORK}/cache)
guest(debuginfod 0 "3 maps created" COMMAND ${GUEST_PLAIN} order)
if(EXISTS ${WORK}/cache)
  message(SEND_ERROR "debuginfod: a server was asked for the program's debug information")
endif()
unset(ENV{XDG_CACHE_HOME})
unset(ENV{DEBUGINFOD_URLS})
# Another library's functions of the same names, without a version.
guest(other-library 0 "The program made no map\\." COMMAND ${GUEST_OTHER})
# A program that closes its descriptors and writes into a directory of its
# own finds there only what it wrote, and is traced all the same.
set(data ${WORK}/data)
file(REMOVE_RECURSE ${data})
file(MAKE_DIRECTORY ${data})
guest(closefrom 0 "1 map created, 1 reported" COMMAND ${GUEST} closefrom ${data})
# A program that clears its environment is traced all the same.
guest(clearenv 9 "poor: site 1, the map of poor_map" OPTIONS --error-exitcode=9 COMMAND ${GUEST} clearenv)
# A program that runs itself again without the tracer: the trace is not
# whole, and says where it was cut.
guest(reexec 9 "replaced itself with [^ ]*, which was not traced.*The trace is not whole"
      OPTIONS --error-exitcode=9 COMMAND ${GUEST} reexec)
if(report MATCHES "No map is poor")
  message(SEND_ERROR "reexec: a lost trace called clean:\n${report}")
endif()
# One that keeps the tracer but drops HASHMAP_TRACE_DIR writes no record:
# it is as untraced.
guest(reexec-unset-dir 9 "replaced itself with [^ ]*, which was not traced.*The trace is not whole"
      OPTIONS --error-exitcode=9 COMMAND ${GUEST} reexec unset-dir)
# A child that outlives the program.
guest(daemon 9 "was still running when the report was written"
      OPTIONS --error-exitcode=9 COMMAND ${GUEST} daemon)
check_tmp_empty("daemon, once it has ended")
# A program that cannot start, and one that makes no map, say so.
execute_process(COMMAND ${CHECK} --run --error-exitcode=9 --output=${WORK}/missing.txt --
                        ${WORK}/absent RESULT_VARIABLE rc ERROR_VARIABLE err)
flat_report(report ${WORK}/missing.txt)
if(NOT rc EQUAL 127 OR NOT report MATCHES "absent could not be started: No such file")
  message(SEND_ERROR "missing program: exit ${rc}, report:\n${report}${err}")
endif()
check_tmp_empty(missing)
guest(no-map 0 "The program made no map\\." OPTIONS --error-exitcode=9 COMMAND true)

# A program's umask of 0777, run as a user other than root (root reads
# any file): the report is there, and the status is the program's.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_user "")
if(uid STREQUAL "0")
  find_program(SETPRIV setpriv)
  if(SETPRIV)
    set(as_user ${SETPRIV} --reuid=nobody --regid=nogroup --clear-groups)
    file(CHMOD ${tmp} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
         GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  endif()
endif()
if(as_user)
  # A build tree under a private directory is closed to that user.
  execute_process(COMMAND ${as_user} ${GUEST} umask RESULT_VARIABLE alone_rc
                  OUTPUT_QUIET ERROR_QUIET)
  if(alone_rc EQUAL 127)
    set(as_user "")
    message(STATUS "umask: skipped, the build tree is closed to another user")
  endif()
endif()
if(uid STREQUAL "0" AND NOT as_user)
  if(NOT SETPRIV)  # a closed build tree was said above
    message(STATUS "umask: skipped, with no other user to run as")
  endif()
else()
  execute_process(COMMAND ${as_user} ${GUEST} umask RESULT_VARIABLE alone_rc
                  OUTPUT_VARIABLE alone_out)
  execute_process(COMMAND ${as_user} ${CHECK} --run --json --output=${tmp}/umask.json
                          --error-exitcode=9 -- ${GUEST} umask
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 9 OR NOT out STREQUAL alone_out OR NOT EXISTS ${tmp}/umask.json)
    message(SEND_ERROR "umask: exit ${rc}, output '${out}' (alone ${alone_rc}, '${alone_out}'):\n${err}")
  else()
    file(READ ${tmp}/umask.json report)
    json_get(created "${report}" maps_created)
    json_get(poor "${report}" maps_poor)
    if(NOT created EQUAL 2 OR NOT poor EQUAL 1)
      message(SEND_ERROR "umask: ${created} maps created, ${poor} poor")
    endif()
    file(REMOVE ${tmp}/umask.json)
  endif()
  check_tmp_empty(umask)
endif()

# SIGTERM to the tool goes on to the program: the tool exits as the program
# did, with its report, and leaves nothing behind.
execute_process(
  COMMAND sh -c "\"$1\" --run --output=\"$2\" -- \"$3\" sleep 30 & tool=$!
                 sleep 1; kill -TERM $tool; wait $tool; echo \"status $?\""
          sh ${CHECK} ${WORK}/sigterm.txt ${GUEST}
  TIMEOUT 60 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT out MATCHES "sleeping\nstatus 143\n$")
  message(SEND_ERROR "SIGTERM: the tool did not end as the program did:\n${out}${err}")
endif()
file(READ ${WORK}/sigterm.txt report)
if(NOT report MATCHES "exited with status 143")
  message(SEND_ERROR "SIGTERM: no report of the program's end:\n${report}")
endif()
check_tmp_empty(SIGTERM)

# An AddressSanitizer program that leaks a map: the same leak report traced,
# alone and behind a script that execs it.
if(GUEST_ASAN)
  guest(asan-leak 1 "1 map created, 0 reported" COMMAND ${GUEST_ASAN} leak)
  if(NOT traced_err MATCHES "LeakSanitizer: detected memory leaks")
    message(SEND_ERROR "asan-leak: no leak report:\n${traced_err}")
  endif()
  file(WRITE ${WORK}/asan-script "#!/bin/sh\nexec \"${GUEST_ASAN}\" leak\n")
  file(CHMOD ${WORK}/asan-script PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  guest(asan-script 1 "1 map created, 0 reported" COMMAND ${WORK}/asan-script)
endif()

# A factory inlined at -O2 into two lines of main(), and two inlines deep:
# three sites, each named with the line of every inlined call, each stack
# ending at main(), as eu-addr2line -i names the same return addresses.
file(STRINGS ${INLINED_SOURCE} inlined_source)
set(number 0)
foreach(line IN LISTS inlined_source)
  math(EXPR number "${number} + 1")
  foreach(mark "return hm_create(16" "return make_counter_map()" "return mk()" "/* the words */"
               "/* the lines */" "/* two inlines deep */")
    string(FIND "${line}" "${mark}" at)
    if(at GREATER -1)
      string(MAKE_C_IDENTIFIER "${mark}" name)
      set(line_${name} ${number})
    endif()
  endforeach()
endforeach()
set(factory "make_counter_map (guest_inlined.c:${line_return_hm_create_16})")
set(wanted
    "${factory} ← main (guest_inlined.c:${line____the_words___})"
    "${factory} ← main (guest_inlined.c:${line____the_lines___})"
    "${factory} ← mk (guest_inlined.c:${line_return_make_counter_map__}) ← cache_new (guest_inlined.c:${line_return_mk__}) ← main (guest_inlined.c:${line____two_inlines_deep___})")
guest(inlined 0 "" OPTIONS --json COMMAND ${GUEST_INLINED})
set(stacks)
foreach(index RANGE 2)
  string(JSON stack GET "${report}" maps ${index} stack)
  list(APPEND stacks "${stack}")
endforeach()
list(SORT stacks)
list(SORT wanted)
if(NOT stacks STREQUAL wanted)
  message(SEND_ERROR "inlined at -O2: the stacks are\n${stacks}\nnot\n${wanted}")
endif()
# The JSON gives the same frames as objects, each inlined level saying
# so, under a format version.
string(JSON format GET "${report}" format)
set(deep_frames)
foreach(index RANGE 2)
  string(JSON count LENGTH "${report}" maps ${index} frames)
  if(count EQUAL 4)
    foreach(frame RANGE 3)
      string(JSON function GET "${report}" maps ${index} frames ${frame} function)
      string(JSON line GET "${report}" maps ${index} frames ${frame} line)
      string(JSON inlined GET "${report}" maps ${index} frames ${frame} inlined)
      list(APPEND deep_frames "${function}:${line}:${inlined}")
    endforeach()
  endif()
endforeach()
set(wanted_frames "make_counter_map:${line_return_hm_create_16}:ON"
    "mk:${line_return_make_counter_map__}:ON" "cache_new:${line_return_mk__}:ON"
    "main:${line____two_inlines_deep___}:OFF")
if(NOT format EQUAL 2 OR NOT deep_frames STREQUAL wanted_frames)
  message(SEND_ERROR "inlined at -O2: format ${format}, frames ${deep_frames}, not ${wanted_frames}")
endif()

# --run --svg: the three sites as bars, ranked, and the worst map of each
# poor one drawn as the file mode draws a hash's chains. The chart stays
# when the run exits with --error-exitcode's status for them.
execute_process(COMMAND ${CHECK} --run --error-exitcode=9 --svg=${WORK}/inlined.svg --
                        ${GUEST_INLINED}
                OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
file(READ ${WORK}/inlined.svg chart)
string(REGEX MATCHALL "class=\"poorbar\"" bars "${chart}")
string(REGEX MATCHALL "class=\"title\">site [0-9]+: first_byte: poor" panels "${chart}")
list(LENGTH bars bar_count)
list(LENGTH panels panel_count)
if(NOT rc EQUAL 9 OR NOT bar_count EQUAL 3 OR NOT panel_count EQUAL 3 OR
   NOT chart MATCHES "^<\\?xml .*</svg>\n$")
  message(SEND_ERROR "--run --svg: exit ${rc}, ${bar_count} bars, ${panel_count} panels")
endif()
find_program(XMLLINT xmllint)
if(XMLLINT)
  execute_process(COMMAND ${XMLLINT} --noout ${WORK}/inlined.svg RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "--run --svg: not XML: ${err}")
  endif()
endif()
