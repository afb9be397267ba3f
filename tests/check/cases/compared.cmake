# hashmap-check --run counts the string comparisons of each call: on
# programs that work out the comparisons their calls make, each site's
# count is theirs, exactly where every call was counted and within the
# error it gives where a sample was, and the sites rank as those counts do.
#   cmake -DCHECK=path -DGUEST=path -DWORK=dir -P compared.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# The program's "NAME COUNT" lines, as NAME_exact variables; its report.
function(traced mode)
  execute_process(COMMAND ${GUEST} ${mode} RESULT_VARIABLE rc OUTPUT_VARIABLE alone)
  execute_process(COMMAND ${CHECK} --run --json --output=${WORK}/${mode}.json -- ${GUEST} ${mode}
                  RESULT_VARIABLE traced_rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT traced_rc EQUAL 0 OR NOT out STREQUAL alone)
    message(FATAL_ERROR "${mode}: exit ${rc} alone, ${traced_rc} traced; output '${out}' "
                        "against '${alone}': ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([a-z_]+) ([0-9]+)$")
      set(${CMAKE_MATCH_1}_exact ${CMAKE_MATCH_2} PARENT_SCOPE)
    endif()
  endforeach()
  file(READ ${WORK}/${mode}.json report)
  set(report "${report}" PARENT_SCOPE)
endfunction()

# The JSON's map made by FUNCTION: its comparisons, their error, where
# they come from, and its hm_get calls.
function(map_of function)
  string(JSON count LENGTH "${report}" maps)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON made GET "${report}" maps ${index} created_at function)
    if(made STREQUAL function)
      foreach(field comparisons comparisons_error comparisons_from)
        string(JSON value GET "${report}" maps ${index} ${field})
        set(${field} ${value} PARENT_SCOPE)
      endforeach()
      string(JSON found GET "${report}" maps ${index} calls hm_get found)
      string(JSON missed GET "${report}" maps ${index} calls hm_get missed)
      math(EXPR gets "${found} + ${missed}")
      set(gets ${gets} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no map made by ${function} in the report")
endfunction()

traced(sites)
set(names stable_good stable_byte_sum churn tail_hot head_hot misses one_chain)
set(pairs)
foreach(name IN LISTS names)
  map_of(${name})
  if(comparisons_from STREQUAL "counted")
    if(NOT comparisons EQUAL ${name}_exact)
      message(SEND_ERROR "${name}: ${comparisons} comparisons counted, exactly ${${name}_exact}")
    endif()
  elseif(comparisons_from STREQUAL "sampled")
    # CMake's arithmetic is in integers: the error rounded up.
    string(REGEX REPLACE "\\..*" "" comparisons "${comparisons}")
    string(REGEX REPLACE "\\..*" "" error "${comparisons_error}")
    math(EXPR low "${${name}_exact} - ${error} - 1")
    math(EXPR high "${${name}_exact} + ${error} + 1")
    if(comparisons LESS low OR comparisons GREATER high)
      message(SEND_ERROR "${name}: ${comparisons} ± ${comparisons_error} comparisons sampled, "
                         "exactly ${${name}_exact}")
    endif()
  else()
    message(SEND_ERROR "${name}: comparisons ${comparisons_from}, not counted")
  endif()
  list(APPEND pairs "${${name}_exact}:${name}")
endforeach()
# A sample only where a map's calls outnumber those each counted, and
# the same sample on every run of a program of one thread.
map_of(misses)
if(NOT comparisons_from STREQUAL "sampled" OR NOT comparisons_error GREATER 0)
  message(SEND_ERROR "misses: ${comparisons_from}, ± ${comparisons_error}")
endif()
set(first_run ${comparisons})
set(first_report "${report}")
traced(sites)
map_of(misses)
if(NOT comparisons STREQUAL first_run)
  message(SEND_ERROR "misses: ${first_run} comparisons on one run, ${comparisons} on the next")
endif()
set(report "${first_report}")

# The sites rank as their exact counts do.
list(SORT pairs COMPARE NATURAL ORDER DESCENDING)
set(wanted)
foreach(pair IN LISTS pairs)
  string(REGEX REPLACE "^[0-9]+:" "" name "${pair}")
  list(APPEND wanted ${name})
endforeach()
set(ranked)
string(JSON site_count LENGTH "${report}" sites)
math(EXPR last "${site_count} - 1")
foreach(index RANGE ${last})
  string(JSON function GET "${report}" sites ${index} created_at function)
  list(APPEND ranked ${function})
endforeach()
if(NOT ranked STREQUAL wanted)
  message(SEND_ERROR "the sites rank as ${ranked}; by their exact counts, ${wanted}")
endif()

# A map read in a loop while a timer's handler reads another, with a key
# that the handler's map finds at the same place each time: the loop's
# count is exact, and each of the handler's traced calls costs that place.
traced(signal)
map_of(read_in_loop)
if(NOT comparisons EQUAL loop_exact)
  message(SEND_ERROR "the loop's map: ${comparisons} comparisons counted, exactly ${loop_exact}")
endif()
map_of(make_handled)
math(EXPR handled_exact "${handler_exact} * ${gets} + 28")
if(NOT gets GREATER 0 OR NOT comparisons EQUAL handled_exact)
  message(SEND_ERROR "the handler's map: ${comparisons} comparisons for ${gets} hm_get, each "
                     "costing ${handler_exact}, after 28 in its insertions")
endif()

# Maps under more hash functions than there are trampolines: the first 64
# hashes' maps are counted, the others' priced at their judged state, and
# said to be.
traced(pool)
string(JSON count LENGTH "${report}" maps)
set(froms)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON from GET "${report}" maps ${index} comparisons_from)
  list(APPEND froms ${from})
endforeach()
list(FILTER froms INCLUDE REGEX "^counted$")
list(LENGTH froms counted)
if(NOT count EQUAL 70 OR NOT counted EQUAL 64)
  message(SEND_ERROR "70 hash functions: ${count} maps, ${counted} counted")
endif()

# A poor hash on keys that every built-in hash spreads: one line says all
# are good, and the advice gives a hash that needs no library, as code.
execute_process(COMMAND ${CHECK} --run --output=${WORK}/random.txt -- ${GUEST} random
                OUTPUT_QUIET RESULT_VARIABLE rc)
file(READ ${WORK}/random.txt text)
string(REGEX REPLACE "[ \n]+" " " text "${text}")
if(NOT rc EQUAL 0 OR NOT text MATCHES "judged on its 2000 keys: all 8 good, hit cost" OR
   NOT text MATCHES "fnv1a, good on these keys \\(hit cost [0-9.]+\\), needs no library; in C or C\\+\\+, with <stdint.h>: static uint64_t fnv1a\\(const char \\*key\\) {")
  message(SEND_ERROR "keys that every hash spreads: exit ${rc}: ${text}")
endif()
