// The per-record floor of segdrape: copies FILE to COPY with one write() per record
// (each line with its CR LF), reading FILE in large blocks. That is what writing the
// same output costs a program that hands every record to its file as it completes.
// usage: record_copy FILE COPY
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: record_copy FILE COPY\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (in < 0 || out < 0) return 1;
  std::vector<char> buffer(1 << 20);
  size_t kept = 0;  // bytes of an unfinished line at the front of the buffer
  for (;;) {
    ssize_t got = read(in, buffer.data() + kept, buffer.size() - kept);
    if (got < 0) return 1;
    size_t end = kept + static_cast<size_t>(got);
    size_t begin = 0;
    for (;;) {
      const void* lf = memchr(buffer.data() + begin, '\n', end - begin);
      // At the end of the file a last line without a line end goes as it is.
      size_t stop = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) -
                                                        buffer.data()) + 1
                    : got == 0 ? end
                               : begin;
      if (stop == begin) break;
      if (write(out, buffer.data() + begin, stop - begin) != static_cast<ssize_t>(stop - begin))
        return 1;
      begin = stop;
    }
    if (got == 0) break;
    kept = end - begin;
    memmove(buffer.data(), buffer.data() + begin, kept);
    if (kept == buffer.size()) return 1;  // a line longer than the buffer
  }
  return close(out) == 0 ? 0 : 1;
}
