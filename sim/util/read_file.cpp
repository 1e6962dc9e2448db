/*
 * Sizes the buffer from fstat and fills it with read calls, putting the errno text or a reason in
 * *why when it fails. Once the file is opened, the descriptor is closed on every path.
 */
#include "sim/util/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    ok = false;
  }
  if (ok) {
    bytes->resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
      // An interrupted read is retried without counting as progress.
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes before the fstat size is reached means the file got shorter in the meantime.
      if (n <= 0) {
        *why = n < 0 ? std::strerror(errno) : "file shrank while being read";
        ok = false;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace sim
