# --flood: keys crafted against each hash fill one bucket, cost far more
# than random keys, and spread under the keyed control; the key files read
# back to the same keys, which the verdict calls poor. A hash that never
# uses bucket 0 is flooded as easily as any.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${WORK}/flood)
run("flood" 0 "" ARGS --json --flood=500 --hash=fnv1a,xxh3,siphash13 --search-time=20
    --keys-out=${WORK}/flood)
set(flood "${output}")
json_get(wanted "${flood}" flood)
if(NOT wanted EQUAL 500)
  message(SEND_ERROR "flood: asked for ${wanted} keys")
endif()
foreach(index RANGE 2)
  json_get(name "${flood}" hashes ${index} name)
  json_get(keys "${flood}" hashes ${index} keys)
  json_get(crafted "${flood}" hashes ${index} longest_chain crafted)
  json_get(keyed "${flood}" hashes ${index} longest_chain keyed)
  json_get(comparisons "${flood}" hashes ${index} comparisons crafted)
  # In one chain, the i-th insertion compares with the i - 1 before it.
  if(NOT keys EQUAL 500 OR NOT crafted EQUAL 500 OR keyed GREATER 12
     OR NOT comparisons EQUAL 124750)
    message(SEND_ERROR "flood: ${name}: ${keys} keys, chains ${crafted} and ${keyed} keyed, "
                       "${comparisons} comparisons")
  endif()
  file(READ ${WORK}/flood/${name}.txt lines)  # keys may hold ';', so no list
  string(REGEX REPLACE "[^\n]" "" newlines "${lines}")
  string(LENGTH "${newlines}" count)
  if(NOT count EQUAL 500)
    message(SEND_ERROR "flood: ${WORK}/flood/${name}.txt holds ${count} lines, not 500")
  endif()
  run("flood keys of ${name}, judged" 1 "" ARGS --json --hash=${name} ${WORK}/flood/${name}.txt)
  json_get(read "${output}" keys)
  json_get(longest "${output}" hashes 0 longest_chain)
  if(NOT read EQUAL 500 OR NOT longest EQUAL 500)
    message(SEND_ERROR "flood keys of ${name}: ${read} keys read back, longest chain ${longest}")
  endif()
endforeach()
# A weak hash that the search floods aims at a bucket of many keys: every
# one of 600 is found under the byte sum.
run("flood byte-sum" 0 "" ARGS --json --flood=600 --hash=byte-sum --search-time=20)
json_get(keys "${output}" hashes 0 keys)
if(NOT keys EQUAL 600)
  message(SEND_ERROR "flood: byte-sum: ${keys} keys of 600 found")
endif()
run("flood keys under another hash" 0 "" ARGS --hash=siphash24 ${WORK}/flood/xxh3.txt)
run("flood table" 0 "" ARGS --flood=100 --hash=djb2)
unwrap(output "${output}")
if(NOT output MATCHES "\ndjb2 +100 +64 " OR NOT output MATCHES "UNTRUSTED KEYS in hashmap\\(3\\)")
  message(SEND_ERROR "flood table: no row for djb2, or no pointer to the remedy:\n${output}")
endif()

# A constant hash other than 0, and XXH3 with its lowest bit set, are
# flooded at once: the search aims at the bucket of its first key.
foreach(symbol constant odd_xxh3)
  start_clock()
  run("flood of ${symbol}" 0 "" ARGS --json --flood=2000 --search-time=30
      --hash-so=${PLUGIN}:${symbol})
  check_clock("flood of ${symbol}" 20)
  json_get(keys "${output}" hashes 0 keys)
  json_get(crafted "${output}" hashes 0 longest_chain crafted)
  if(NOT keys EQUAL 2000 OR NOT crafted EQUAL 2000)
    message(SEND_ERROR "flood of ${symbol}: ${keys} keys, longest chain ${crafted}")
  endif()
endforeach()

run("flood too small" 2 "--flood takes from 2 to 100000 keys, not '1'" ARGS --flood=1)
run("flood too large" 2 "--flood takes from 2 to 100000 keys" ARGS --flood=100001)
file(WRITE ${WORK}/lines.txt "a\n")
run("flood with a file" 2 "--flood reads no FILE" ARGS --flood ${WORK}/lines.txt)
run("flood with generate" 2 "--flood makes its own keys: --generate does not apply"
    ARGS --flood --generate=seq:5)
# An option of another mode is refused, naming both.
run("flood with load factors" 2 "--flood makes its own keys: --load-factors does not apply\n"
    ARGS --flood=10 --load-factors=1,2)
run("keys-out alone" 2 "--keys-out goes with --flood\n" ARGS --keys-out=${WORK}
    --generate=seq:5)
run("bad search time" 2 "--search-time needs a number of seconds above 0, not '0'"
    ARGS --flood=10 --search-time=0)
