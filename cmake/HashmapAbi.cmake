# The ABI guard. abi/<SONAME>.abi is the library's ABI as abidw
# (Debian's abigail-tools) read it from a build with debug information;
# `abi-check` compares the library just built with it, and fails on any
# difference, an added function included. `abi-baseline` rewrites it.
# Both need debug information: without it abidiff compares only names.
# The map's record is opaque to callers, so abi/libhashmap.abignore leaves
# its members out of the comparison.
find_program(HASHMAP_ABIDIFF abidiff)
find_program(HASHMAP_ABIDW abidw)
if(NOT HASHMAP_ABIDIFF OR NOT HASHMAP_ABIDW)
  return()
endif()
set(hashmap_abi_baseline ${PROJECT_SOURCE_DIR}/abi/${HASHMAP_SONAME}.abi)
add_custom_target(abi-check
  COMMAND ${HASHMAP_ABIDIFF} --no-show-locs
          --suppressions ${PROJECT_SOURCE_DIR}/abi/libhashmap.abignore
          ${hashmap_abi_baseline} $<TARGET_FILE:hashmap>
  COMMAND ${CMAKE_COMMAND} -E echo "abi-check: $<TARGET_FILE_NAME:hashmap> matches ${hashmap_abi_baseline}"
  DEPENDS hashmap
  COMMENT "Comparing the ABI of libhashmap with abi/${HASHMAP_SONAME}.abi"
  VERBATIM)
add_custom_target(abi-baseline
  COMMAND ${HASHMAP_ABIDW} --no-corpus-path --out-file ${hashmap_abi_baseline}
          $<TARGET_FILE:hashmap>
  DEPENDS hashmap
  COMMENT "Writing abi/${HASHMAP_SONAME}.abi from this build"
  VERBATIM)
