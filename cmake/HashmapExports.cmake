# The exported functions, read from the one list of them: the version
# script src/hashmap.map.in, whose global: block names them one per line.
#   hashmap_exports(<out-var> <version script>)
function(hashmap_exports out script)
  file(STRINGS ${script} lines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*;[ \t]*$")
  set(names)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REPLACE ";" "" name "${line}")
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()
