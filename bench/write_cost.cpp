// Measures what one write() of a 49-byte record costs on this machine, the price of
// handing each segment record to its file when its statement ends.
// usage: write_cost FILE [COUNT=200000]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: write_cost FILE [COUNT]\n");
    return 2;
  }
  long count = argc > 2 ? std::atol(argv[2]) : 200000;
  int fd = open(argv[1], O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return 1;
  char record[49];
  for (char& c : record) c = ' ';
  record[47] = '\r';
  record[48] = '\n';
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    if (write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record)) return 1;
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  close(fd);
  unlink(argv[1]);
  std::printf("%.3f\n", elapsed.count() / static_cast<double>(count) * 1e6);
  return 0;
}
