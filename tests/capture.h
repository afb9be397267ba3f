// What a call writes on standard output and standard error, for the tests
// and the fuzz target alike.
#pragma once

#include <functional>
#include <string>

namespace hm_test {

struct Output {
    std::string out;  // standard output
    std::string err;  // standard error
    bool flushed;     // the call flushed standard output itself
};

// Runs `body` with file descriptors 1 and 2 sent to memory files, so that
// nothing the call writes escapes, whether through stdio or write(2), and
// nothing needs a file system. Standard output is fully buffered meanwhile,
// with room for any report the tests print, so that a flush by `body`
// itself shows in `flushed`.
Output capture_output(const std::function<void()> &body);

}  // namespace hm_test
