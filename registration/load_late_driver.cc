// The library loaded while introspection is inactive until the last Pfc type enters the
// type tree: Dcbx never registers, Pfc only at its initialiser's last call.
#include "registration/load_driver.h"
#include "registration/recording_reactor.h"

int main(int argc, char** argv) {
  dcbstate::testing::RecordingReactor::installed(/*active*/ false)->activeAtType = "Pfc::Status";
  return dcbstate::testing::loadAndRun(argc, argv);
}
