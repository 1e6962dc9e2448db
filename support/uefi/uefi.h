// Everything a driver needs from the firmware definitions, in one include.
#pragma once

#include "support/uefi/base.h"
#include "support/uefi/device_path.h"
#include "support/uefi/dxe_services.h"
#include "support/uefi/guid.h"
#include "support/uefi/guids.h"
#include "support/uefi/hob.h"
#include "support/uefi/pcd.h"
#include "support/uefi/status.h"
#include "support/uefi/tables.h"
