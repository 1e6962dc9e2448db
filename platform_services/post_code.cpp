/*
 * Writes a progress code to the port, then logs it zero-padded to eight hex digits.
 */
#include "platform_services/post_code.h"

#include "platform_services/debug_message.h"
#include "support/hw/hw.h"

void PostCode(UINT16 code) {
  hw::IoWrite16(kProgressCodePort, code);
  DebugMessage("POSTCODE = <%08x>\n", static_cast<UINT32>(code));
}
