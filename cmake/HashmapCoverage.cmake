# `coverage`: line and branch coverage of src/hashmap.cpp over what the test
# suite ran, merged from every program that compiles it in. It fails below
# 100% of the lines and branches that can run; the few that cannot carry
# GCOVR_EXCL markers in the source, each with its reason.
find_program(HASHMAP_GCOVR gcovr REQUIRED)
add_custom_target(coverage
  COMMAND ${HASHMAP_GCOVR} --root ${PROJECT_SOURCE_DIR}
          --filter ${PROJECT_SOURCE_DIR}/src/hashmap.cpp
          --exclude-unreachable-branches --exclude-throw-branches
          --branches --print-summary
          --fail-under-line 100 --fail-under-branch 100
          ${PROJECT_BINARY_DIR}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Coverage of src/hashmap.cpp by the test suite"
  USES_TERMINAL
  VERBATIM)
