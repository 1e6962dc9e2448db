// The security level of the discrete external-port controllers behind the root ports
// named by the controller-port HOB.
#pragma once

#include "support/uefi/controller_port_hob.h"
#include "support/uefi/uefi.h"

// The present flags (byte 0) of the HOB's two controller records; false without the HOB.
bool ControllerPresentFlags(UINT8 present[2]);

// Asks each present controller for its security level; the level reported by the last
// controller asked, 0xFF when none answered or the HOB is absent.
UINT8 ControllerSecurityLevel(const UINT8 present[2]);
