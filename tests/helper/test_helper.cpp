// A small program with named behaviours for process and pty tests:
//   tessary-test-helper print-pgid      prints its process-group id
//   tessary-test-helper ignore-term     ignores SIGTERM and sleeps
//   tessary-test-helper write-exit TEXT CODE   writes TEXT to stdout and exits with CODE
//   tessary-test-helper sleep MS        sleeps MS milliseconds
//   tessary-test-helper flood BYTES     writes BYTES bytes of 'a'
//   tessary-test-helper tree N M        forks N children, each forking M children of its own; each
//                                       child prints "c PID", each grandchild "g PID PARENT", then
//                                       all of them wait to be killed
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tessary-test-helper BEHAVIOUR [ARGS]\n");
    return 2;
  }
  const std::string behaviour = argv[1];
  if (behaviour == "print-pgid") {
    std::printf("%d\n", static_cast<int>(getpgrp()));
    return 0;
  }
  if (behaviour == "ignore-term") {
    signal(SIGTERM, SIG_IGN);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (behaviour == "write-exit" && argc >= 4) {
    std::fputs(argv[2], stdout);
    return std::atoi(argv[3]);
  }
  if (behaviour == "sleep" && argc >= 3) {
    usleep(static_cast<useconds_t>(std::atol(argv[2])) * 1000);
    return 0;
  }
  if (behaviour == "flood" && argc >= 3) {
    long remaining = std::atol(argv[2]);
    static char block[8192];
    std::memset(block, 'a', sizeof block);
    while (remaining > 0) {
      long chunk = remaining < static_cast<long>(sizeof block) ? remaining : static_cast<long>(sizeof block);
      if (fwrite(block, 1, static_cast<size_t>(chunk), stdout) == 0) return 1;
      remaining -= chunk;
    }
    return 0;
  }
  if (behaviour == "tree" && argc >= 4) {
    const int children = std::atoi(argv[2]);
    const int grandchildren = std::atoi(argv[3]);
    for (int c = 0; c < children; ++c) {
      if (fork() != 0) continue;
      std::printf("c %d\n", static_cast<int>(getpid()));
      std::fflush(stdout);
      for (int g = 0; g < grandchildren; ++g) {
        if (fork() != 0) continue;
        std::printf("g %d %d\n", static_cast<int>(getpid()), static_cast<int>(getppid()));
        std::fflush(stdout);
        break;
      }
      break;
    }
    for (;;) pause();
  }
  std::fprintf(stderr, "unknown behaviour: %s\n", behaviour.c_str());
  return 2;
}
