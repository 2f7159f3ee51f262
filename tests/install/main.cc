// Uses the installed package exactly as an application would.
#include <Dcbx.h>
#include <Pfc.h>

int main() {
  auto c = Pfc::configFactory("cfg");
  c->watchdogTimeoutIs(5.0);
  return c->watchdogTimeout() == 5.0 ? 0 : 1;
}
