# Runs that would take more memory, or more string comparisons, than the
# budgets allow are refused before the work starts, at once, with what
# would fit.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

foreach(case
    "--load-factor=1e-30 --generate=seq:1000|a table of more than 2.60 buckets.*--load-factor=[0-9.e-]+ or more fits"
    "--generate=uuid:1000000000|would need [0-9.]+ GiB.*at most [0-9]+ such keys fit"
    "--load-factor=0.0001 --generate=seq:1000 --max-memory=100M|would need [0-9.]+ MiB.*100 MiB of memory is available"
    "--generate=seq:30000000 --load-factor=1e6|would cost [0-9.e+]+ string comparisons.*--max-comparisons allows; --load-factor=[0-9.e+]+ or less fits"
    "--generate=seq:100000 --max-comparisons=1000|more than the 1000 that --max-comparisons allows; --load-factor=[0-9.e-]+ or less fits"
    "--flood=100000|--flood=100000 would cost [0-9.e+]+ string comparisons.*--flood=44721 fits"
    "--flood=100 --load-factor=1e-30|for --flood at load factor 1e-30 would need a table of more")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 arguments)
  list(GET case 1 message)
  separate_arguments(arguments)
  start_clock()
  run("refused: ${arguments}" 2 "${message}" ARGS ${arguments})
  check_clock("refused: ${arguments}" 1)
endforeach()

