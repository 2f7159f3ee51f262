// A test of what happens while the library is loaded. The driver links only the
// framework, so nothing of the library runs before main: main sets up the process's
// introspection reactor, then loadAndRun() loads the library (its load-time
// initialisers run then), then the scenario's tests, a module linking the library, and
// runs them with the driver's arguments (GoogleTest's, so CTest lists them as usual).
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace dcbstate::testing {

inline void* loadedOrExit(char const* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    std::exit(2);
  }
  return handle;
}

#ifdef DCBSTATE_TESTS
// Loads the library, then the tests; neither is unloaded (the library's descriptors live
// until the process exits).
inline int loadAndRun(int argc, char** argv) {
  loadedOrExit(DCBSTATE_LIBRARY);
  void* tests = loadedOrExit(DCBSTATE_TESTS);
  auto run = reinterpret_cast<int (*)(int, char**)>(dlsym(tests, "dcbstateRunTests"));
  if (!run) {
    std::fprintf(stderr, "%s has no dcbstateRunTests\n", DCBSTATE_TESTS);
    return 2;
  }
  return run(argc, argv);
}
#endif

}  // namespace dcbstate::testing
