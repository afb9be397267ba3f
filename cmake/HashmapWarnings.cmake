# Strict warnings for the project's own targets; -Werror when asked for
# (the presets and CI ask for it).
function(hashmap_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast> -Wshadow -Wconversion -Wsign-conversion)
  if(HASHMAP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
