// Processor class of the board: a small number the platform's ACPI code and the
// platform services use to tell processor families apart. It is chosen by the processor
// signature together with the Device ID of the host bridge.
#pragma once

#include "support/uefi/base.h"

// Bits of CPUID leaf 1 EAX that form the signature: extended family, extended model,
// family and model; the stepping and the processor type are dropped.
inline constexpr UINT32 kProcessorSignatureMask = 0x0FFF0FF0;

// The class a signature and host-bridge Device ID pair falls in, or
// kProcessorClassOther when the table does not list the pair. The signature is masked
// here, so a raw CPUID leaf 1 EAX value may be passed.
inline constexpr UINT8 kProcessorClassOther = 4;
UINT8 ProcessorClassOf(UINT32 signature, UINT16 hostBridgeDeviceId);

// The class of the running processor: CPUID leaf 1 EAX and the Device ID of bus 0,
// device 0, function 0 read from the PCI Express configuration window.
UINT8 ProcessorClassRead();
