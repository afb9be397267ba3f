#include "capture.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace hm_test {
namespace {

// A memory file standing in for descriptor `fd` while it lives. The file
// is made once per descriptor and emptied for each capture: the fuzz target
// captures thousands of reports.
class Redirect {
  public:
    // Descriptor `fd` comes to share the file's offset, which starts at 0.
    explicit Redirect(int fd)
        : fd_(fd),
          file_(memory_file(fd)),
          saved_(dup(fd)),
          emptied_(ftruncate(file_, 0) == 0 && lseek(file_, 0, SEEK_SET) == 0) {
        dup2(file_, fd);
    }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;
    ~Redirect() {
        dup2(saved_, fd_);
        close(saved_);
    }

    [[nodiscard]] off_t written() const {
        struct stat status {};
        return emptied_ && fstat(file_, &status) == 0 ? status.st_size : -1;
    }

    [[nodiscard]] std::string text() const {
        std::string text(static_cast<size_t>(written() > 0 ? written() : 0), '\0');
        const ssize_t got = pread(file_, text.data(), text.size(), 0);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return text;
    }

  private:
    static int memory_file(int fd) {
        static const int out = memfd_create("captured stdout", MFD_CLOEXEC);
        static const int err = memfd_create("captured stderr", MFD_CLOEXEC);
        return fd == STDOUT_FILENO ? out : err;
    }

    int fd_;
    int file_;
    int saved_;
    bool emptied_;
};

}  // namespace

Output capture_output(const std::function<void()> &body) {
    static char buffer[8 << 20];
    Output output;
    fflush(stdout);
    fflush(stderr);
    {
        const Redirect out(STDOUT_FILENO);
        const Redirect err(STDERR_FILENO);
        // glibc keeps a stream that has written before in "putting" mode, and
        // a buffer set in that mode flushes on every write; a seek ends the mode.
        fseek(stdout, 0, SEEK_CUR);
        setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        body();
        output.flushed = out.written() != 0;
        fflush(stdout);
        fflush(stderr);
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        output.out = out.text();
        output.err = err.text();
    }
    return output;
}

}  // namespace hm_test
