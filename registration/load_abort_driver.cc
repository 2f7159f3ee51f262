// An exception out of a load-time initialiser aborts the process: nothing catches it. A
// child process loads the library with a reactor that refuses the third type it is
// told of; the parent expects the child to end by SIGABRT. Exits 0 when it did.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "registration/load_driver.h"
#include "registration/recording_reactor.h"

int main() {
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    dup2(open("/dev/null", O_WRONLY), 2);  // the runtime's report of the uncaught exception
    dcbstate::testing::RecordingReactor::installed()->throwAtType = 3;
    dcbstate::testing::loadedOrExit(DCBSTATE_LIBRARY);
    _exit(0);  // loaded: the exception was caught somewhere
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 2;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) return 0;
  std::fprintf(stderr, "the load ended with status %d, not SIGABRT\n", status);
  return 1;
}
