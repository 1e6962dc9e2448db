/*
 * The single driver-wide state object, zero at load like any global.
 */
#include "platform_services/platform_state.h"

PlatformServicesState gPlatformServices;
