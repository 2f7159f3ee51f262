// The library loaded with a recording reactor active: both namespaces register inside
// their initialisers' first accessor calls, and every call is written down.
#include "registration/load_driver.h"
#include "registration/recording_reactor.h"

int main(int argc, char** argv) {
  dcbstate::testing::RecordingReactor::installed(/*active*/ true);
  return dcbstate::testing::loadAndRun(argc, argv);
}
