# --load-factors: a row per load factor with what the map holds and costs,
# the factors that the budgets do not allow left out at once with a note,
# the same advice on every run, the chart, and every JSON field in the
# manual.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

# The default list, the baseline and the caller's factor, for the
# recommended hash.
run("sweep" 0 "" ARGS --json --load-factors --load-factor=6 --generate=path:20000
    --svg=${WORK}/sweep.svg)
json_get(hash "${output}" recommended_load_factor hash)
json_get(trusted "${output}" recommended trusted_keys)
if(NOT hash STREQUAL trusted)
  message(SEND_ERROR "sweep: the advice is for ${hash}, not the recommended ${trusted}")
endif()
string(JSON count LENGTH "${output}" hashes)
math(EXPR last "${count} - 1")
set(swept "")
foreach(index RANGE ${last})
  string(JSON points ERROR_VARIABLE none GET "${output}" hashes ${index} load_factors)
  if(NOT none)
    json_get(name "${output}" hashes ${index} name)
    list(APPEND swept ${name})
    set(sweep "${points}")
    set(swept_index ${index})
  endif()
endforeach()
if(NOT swept STREQUAL trusted)
  message(SEND_ERROR "sweep: the hashes swept are '${swept}', not the recommended ${trusted}")
endif()
set(factors "")
string(JSON points LENGTH "${sweep}")
math(EXPR last "${points} - 1")
foreach(index RANGE ${last})
  json_get(factor "${sweep}" ${index} load_factor)
  list(APPEND factors ${factor})
endforeach()
if(NOT factors STREQUAL "0.25;0.5;0.75;1;1.5;2;3;4;6;8")
  message(SEND_ERROR "sweep: the factors are ${factors}")
endif()
check_fields_described("--load-factors JSON" "${output}" "hashes;${swept_index};load_factors"
                       recommended_load_factor)
string(JSON advice GET "${output}" recommended_load_factor)
string(JSON name MEMBER "${advice}" 0)
foreach(field hash load_factor bytes_per_entry ns_per_hit by reason)
  string(JSON value ERROR_VARIABLE missing GET "${advice}" ${field})
  if(missing)
    message(SEND_ERROR "sweep: recommended_load_factor has no ${field}")
  endif()
endforeach()
check_xml("the chart of the sweep" ${WORK}/sweep.svg)

# A factor that the memory does not allow is left out, with a note, and
# the run goes on; at once.
start_clock()
run("sweep with a tiny factor" 0 "" ARGS --load-factors=0.25,1e-9,4 --hash=xxh3
    --generate=path:1000)
check_clock("sweep with a tiny factor" 1)
check_width("sweep table" "${output}" 80)
unwrap(output "${output}")
if(NOT output MATCHES "\nLoad factor 1e-09 is left out: 1000 keys swept at load factor 1e-09 would need [0-9.]+ [KMGTPE]iB, and "
   OR output MATCHES "\n +1e-09 ")
  message(SEND_ERROR "sweep with a tiny factor: 1e-09 is not left out with a note:\n${output}")
endif()

# The same keys give the same advice, three runs in a row.
set(advices "")
foreach(round 1 2 3)
  run("advice ${round}" 0 "" ARGS --json --load-factors --generate=path:20000)
  json_get(factor "${output}" recommended_load_factor load_factor)
  json_get(bytes "${output}" recommended_load_factor bytes_per_entry)
  json_get(reason "${output}" recommended_load_factor reason)
  string(REGEX REPLACE " \\(hits measured [^)]*\\)" "" reason "${reason}")
  string(REPLACE ";" "," reason "${reason}")
  list(APPEND advices "${factor} ${reason}")
endforeach()
list(REMOVE_DUPLICATES advices)
list(LENGTH advices different)
if(NOT different EQUAL 1)
  message(SEND_ERROR "three runs advised differently:\n${advices}")
endif()

# A poor hash gets no load factor: its chains are not a good hash's.
run("poor hash" 1 "" ARGS --json --hash=byte-sum --load-factors=0.75,1,8 --generate=seq:3000)
json_get(factor "${output}" recommended_load_factor load_factor)
json_get(reason "${output}" recommended_load_factor reason)
if(NOT factor STREQUAL "" OR NOT reason MATCHES "^Load factor: no advice while the hash is poor")
  message(SEND_ERROR "poor hash: load factor '${factor}' advised, for '${reason}'")
endif()

run("bad factor" 2 "--load-factors needs a finite number above 0, not '0'" ARGS --load-factors=1,0
    --generate=seq:5)
run("bad list" 2 "--load-factors needs a finite number above 0, not 'x'" ARGS --load-factors=x
    --generate=seq:5)
run("empty list" 2 "--load-factors needs a load factor" ARGS --load-factors=, --generate=seq:5)
