# What the end-to-end cases of hashmap-check share: the runner, JSON
# access, the check that the manual describes every JSON field, and the
# check of line widths. Each family of cases is a script of its own,
# registered as a test of its own, and includes this first.
#   cmake -DCHECK=path -DPLUGIN=path -DABORT_PLUGIN=path [-DXMLLINT=path]
#         -DMANUAL=path -DWORK=dir -P <family>.cmake

cmake_policy(VERSION 3.21)
set(PROGRAM ${CHECK})
include(${CMAKE_CURRENT_LIST_DIR}/../../run_program.cmake)
file(MAKE_DIRECTORY ${WORK})

# json_get(<out> <json> path...): the value at the path, or a failure.
function(json_get out json)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error)
    message(SEND_ERROR "JSON: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Every field named, and every field of the first object of the array at
# `path` in `json`, is described in the manual, on a .B or .BR line of its
# own, by its whole name (trusted_keys is not described by untrusted_keys).
file(READ ${MANUAL} manual)
function(check_fields_described what json path)
  set(fields ${ARGN})
  string(JSON count LENGTH "${json}" ${path} 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON field MEMBER "${json}" ${path} 0 ${index})
    list(APPEND fields ${field})
  endforeach()
  foreach(field IN LISTS fields)
    if(NOT manual MATCHES "\n\\.BR? ([^\n]*[^A-Za-z0-9_\n])?${field}([^A-Za-z0-9_\n][^\n]*)?\n")
      message(SEND_ERROR "the manual does not describe the ${what} field ${field}")
    endif()
  endforeach()
endfunction()

# Every line of `text` fits in `width` columns (counted in bytes, the
# arrow of a stack, the reports' one character outside ASCII, as one).
function(check_width what text width)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    string(REPLACE "←" "<" line "${line}")
    string(LENGTH "${line}" length)
    if(length GREATER ${width})
      message(SEND_ERROR "${what}: a line of ${length} columns, more than ${width}:\n${line}")
    endif()
  endforeach()
endfunction()

# `text` with its wrapped lines joined, so that a sentence matches whole.
function(unwrap out text)
  string(REPLACE "\n  " " " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# `file` is well-formed XML, where xmllint is there to say so.
function(check_xml what file)
  if(XMLLINT)
    execute_process(COMMAND ${XMLLINT} --noout ${file} RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${what} is not well-formed XML:\n${err}")
    endif()
  endif()
endfunction()

# A run must end within `seconds`.
macro(start_clock)
  string(TIMESTAMP clock_start "%s%f")
endmacro()
function(check_clock what seconds)
  string(TIMESTAMP clock_end "%s%f")
  math(EXPR elapsed "(${clock_end} - ${clock_start}) / 1000")
  math(EXPR allowed "${seconds} * 1000")
  if(elapsed GREATER allowed)
    message(SEND_ERROR "${what} took ${elapsed} ms, more than ${seconds} s")
  endif()
endfunction()
