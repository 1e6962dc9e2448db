// Boot services reduced to what the table store calls, each as cheap as a firmware
// core makes it: pages below 4 GiB from a reserved range with per-size free lists, pool
// from the C heap, a configuration table of a few entries, TPL changes as plain stores.
// The benchmark runs the store on them to measure the store's own cost; the simulator's
// DXE core adds per-call accounting (owners, sequence numbers, fault checks) that a
// firmware core does not have. While an instance lives, gST and gBS point at it.
#pragma once

#include "support/uefi/uefi.h"

class LeanBootServices {
 public:
  LeanBootServices();
  ~LeanBootServices();
  LeanBootServices(const LeanBootServices&) = delete;
  LeanBootServices& operator=(const LeanBootServices&) = delete;
};
