# Bad usage: a clear message that names the option exactly as given, a
# pointer to --help, and exit status 2.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(usage "\nTry 'hashmap-check --help' for more information.\n$")
foreach(case
    "--frobnicate|unknown option '--frobnicate'"
    "--frobnicate=3|unknown option '--frobnicate=3'"
    "-xy|unknown option '-x'"
    "--json=1|option '--json' takes no argument, but '--json=1' was given"
    "--ha=xxh3|option '--ha=xxh3' is ambiguous"
    "--generate=seq:5 --hash|option '--hash' needs an argument"
    "--hash=fnv1a,md5 --generate=seq:5|unknown hash 'md5'"
    "--generate=:5 words.txt|--generate needs SET:N, not ':5'"
    "--hash=, --generate=seq:5|--hash needs the name of a hash"
    "--buckets=-4 --generate=seq:5|--buckets needs a count, not '-4'"
    "--help=3|option '--help' takes no argument, but '--help=3' was given"
    "--load-factor=0 --generate=seq:5|--load-factor needs a finite number above 0, not '0'"
    "--load-factor=nan --generate=seq:5|--load-factor needs a finite number above 0, not 'nan'"
    "--load-factor=high --generate=seq:5|--load-factor needs a finite number above 0, not 'high'"
    "--load-factors=inf --generate=seq:5|--load-factors needs a finite number above 0, not 'inf'"
    "--load-factor=1e40 --generate=seq:5|--load-factor: '1e40' is more than a float holds \\(at most 3.40282e\\+38\\)"
    "--load-factors=1e-300 --generate=seq:5|--load-factors: '1e-300' is less than a float holds above 0 \\(at least 1.4013e-45\\)"
    "--load-factors=0.5,,1 --generate=seq:5|--load-factors needs a load factor between each comma, not '0.5,,1'"
    "--tolerance=-1 --generate=seq:5|--tolerance needs a percentage of 0 or more, not '-1'"
    "--max-memory=12Q --generate=seq:5|--max-memory needs a size such as 512M or 4G, not '12Q'"
    "--max-comparisons=0 --generate=seq:5|--max-comparisons needs a number from 1 to 1e18, not '0'"
    "--hash-timeout=-1 --generate=seq:5|--hash-timeout needs a number of seconds above 0, not '-1'")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 arguments)
  list(GET case 1 message)
  separate_arguments(arguments)
  run("usage: ${arguments}" 2 "^hashmap-check: ${message}${usage}" ARGS ${arguments})
endforeach()
