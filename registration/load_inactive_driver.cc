// The library loaded while introspection is inactive: nothing registers, every
// descriptor is made bare.
#include "registration/load_driver.h"
#include "registration/recording_reactor.h"

int main(int argc, char** argv) {
  dcbstate::testing::RecordingReactor::installed(/*active*/ false);
  return dcbstate::testing::loadAndRun(argc, argv);
}
