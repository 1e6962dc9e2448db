// Hardware (type 1) and ACPI (type 2) node texts. Layouts: UEFI specification,
// "Hardware Device Path" and "ACPI Device Path".
#include "support/devpath/node_formatters.h"

namespace {

// Compared with the low 16 bits of an ACPI HID; the product number sits in the high 16 bits.
constexpr UINT32 kPnpEisaPrefix = 0x41D0;  // "PNP" in compressed EISA form

// Compressed EISA text: three letters from bits 10-14, 5-9 and 0-4, then the product
// number as four hexadecimal digits.
void EisaText(UINT32 id, CHAR16 (&out)[8]) {
  // Each 5-bit field is added to 0x40, so 1 maps to 'A'. For the prefix 0x41D0 the fields are 16,
  // 14 and 16, giving "PNP", and an id of 0x0A0341D0 yields "PNP0A03". Three letters, four digits
  // and the terminator fill the eight slots exactly.
  FormatWide(out, sizeof(out), u"%c%c%c%04X", ((id >> 10) & 0x1F) + 0x40, ((id >> 5) & 0x1F) + 0x40, (id & 0x1F) + 0x40,
             id >> 16);
}

// Each count excludes the terminator, and a string may end at the node's end without one, so every
// string is printed with %.*a and its count.
struct ExpandedStrings {
  const CHAR8* Hid;
  UINTN HidLength;
  const CHAR8* Uid;
  UINTN UidLength;
  const CHAR8* Cid;
  UINTN CidLength;
};

// HIDSTR, UIDSTR and CIDSTR follow the fixed 16 bytes in that order.
ExpandedStrings ReadExpandedStrings(const NodeView& node) {
  ExpandedStrings s{};
  UINTN offset = 16;
  s.Hid = NodeAsciiField(node, offset, &s.HidLength);
  // The next string starts one past the previous terminator, so an empty HIDSTR still takes one
  // byte and UIDSTR then starts at 17.
  offset += s.HidLength + 1;
  s.Uid = NodeAsciiField(node, offset, &s.UidLength);
  offset += s.UidLength + 1;
  s.Cid = NodeAsciiField(node, offset, &s.CidLength);
  return s;
}

}  // namespace

void FormatPci(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"Pci(0x%x,0x%x)", node.U8(5), node.U8(4));
}

void FormatPcCard(TextBuffer* text, const NodeView& node, bool, bool) { TextAppend(text, u"PcCard(0x%x)", node.U8(4)); }

void FormatMemoryMapped(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"MemoryMapped(0x%x,0x%lx,0x%lx)", node.U32(4), node.U64(8), node.U64(16));
}

void FormatVendor(TextBuffer* text, const NodeView& node, bool, bool shortcuts) {
  const CHAR16* kind = u"Hw";
  if (node.Type() == MESSAGING_DEVICE_PATH) {
    // Shortcuts apply only to messaging vendor nodes and only when shortcuts is set; otherwise the
    // GUID and any bytes past offset 20 print as raw hex.
    if (shortcuts && FormatMessagingVendorShortcut(text, node)) return;
    kind = u"Msg";
  } else if (node.Type() == MEDIA_DEVICE_PATH) {
    kind = u"Media";
  }
  const EFI_GUID guid = node.Guid(4);
  TextAppend(text, u"Ven%s(%g", kind, &guid);
  if (node.Length() > 20) {
    TextAppend(text, u",");
    TextAppendHexBytes(text, node.Bytes(20), node.Remaining(20));
  }
  TextAppend(text, u")");
}

void FormatController(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"Ctrl(0x%x)", node.U32(4));
}

void FormatBmc(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"BMC(0x%x,0x%lx)", node.U8(4), node.U64(5));
}

void FormatAcpi(TextBuffer* text, const NodeView& node, bool, bool) {
  const UINT32 hid = node.U32(4);
  const UINT32 uid = node.U32(8);
  // A non-PNP HID prints raw as eight hex digits. For a PNP HID the high 16 bits pick a short
  // name, and unknown products fall back to Acpi(PNPxxxx,...).
  if ((hid & 0xFFFF) != kPnpEisaPrefix) {
    TextAppend(text, u"Acpi(0x%08x,0x%x)", hid, uid);
    return;
  }
  const CHAR16* name = nullptr;
  switch (hid >> 16) {
    case 0x0A03:
      name = u"PciRoot";
      break;
    case 0x0A08:
      name = u"PcieRoot";
      break;
    case 0x0604:
      name = u"Floppy";
      break;
    case 0x0301:
      name = u"Keyboard";
      break;
    case 0x0501:
      name = u"Serial";
      break;
    case 0x0401:
      name = u"ParallelPort";
      break;
    default:
      break;
  }
  if (name != nullptr) {
    TextAppend(text, u"%s(0x%x)", name, uid);
  } else {
    TextAppend(text, u"Acpi(PNP%04x,0x%x)", hid >> 16, uid);
  }
}

void FormatAcpiExpanded(TextBuffer* text, const NodeView& node, bool displayOnly, bool) {
  const UINT32 hid = node.U32(4);
  const UINT32 uid = node.U32(8);
  const UINT32 cid = node.U32(12);
  const ExpandedStrings s = ReadExpandedStrings(node);
  CHAR16 hidText[8];
  CHAR16 cidText[8];
  EisaText(hid, hidText);
  EisaText(cid, cidText);
  // A UID of 0 defers to UIDSTR, but only when there is one: an empty UIDSTR would
  // otherwise lose the UID from the text.
  const bool uidFromString = uid == 0 && s.UidLength != 0;

  if (displayOnly) {
    const UINT32 hidProduct = hid >> 16;
    const UINT32 cidProduct = cid >> 16;
    const CHAR16* root = nullptr;
    // Only the high 16 bits are compared, so the vendor prefix is not checked. A HID product of
    // 0x0A03 gives PciRoot outright, but a CID product of 0x0A03 does so only when the HID product
    // is not 0x0A08; HID 0x0A08 with CID 0x0A03 prints PcieRoot.
    if (hidProduct == 0x0A03 || (cidProduct == 0x0A03 && hidProduct != 0x0A08)) {
      root = u"PciRoot";
    } else if (hidProduct == 0x0A08 || cidProduct == 0x0A08) {
      root = u"PcieRoot";
    }
    if (root != nullptr) {
      if (uidFromString) {
        TextAppend(text, u"%s(%.*a)", root, s.UidLength, s.Uid);
      } else {
        TextAppend(text, u"%s(0x%x)", root, uid);
      }
      return;
    }
  }

  // AcpiExp is used only when HIDSTR and CIDSTR are both empty and UIDSTR is not; every other mix,
  // including all three empty, takes AcpiEx.
  if (s.HidLength != 0 || s.CidLength != 0 || s.UidLength == 0) {
    if (displayOnly) {
      TextAppend(text, u"AcpiEx(");
      // In display form a zero numeric HID or CID is replaced by its string, so hid 0 with HIDSTR
      // "ABC" writes "ABC,".
      if (hid == 0) {
        TextAppend(text, u"%.*a,", s.HidLength, s.Hid);
      } else {
        TextAppend(text, u"%s,", hidText);
      }
      if (cid == 0) {
        TextAppend(text, u"%.*a,", s.CidLength, s.Cid);
      } else {
        TextAppend(text, u"%s,", cidText);
      }
      if (uidFromString) {
        TextAppend(text, u"%.*a)", s.UidLength, s.Uid);
      } else {
        TextAppend(text, u"0x%x)", uid);
      }
    } else {
      TextAppend(text, u"AcpiEx(%s,%s,0x%x,%.*a,%.*a,%.*a)", hidText, cidText, uid, s.HidLength, s.Hid, s.CidLength,
                 s.Cid, s.UidLength, s.Uid);
    }
    return;
  }
  if (cid == 0) {
    TextAppend(text, u"AcpiExp(%s,0,%.*a)", hidText, s.UidLength, s.Uid);
  } else {
    TextAppend(text, u"AcpiExp(%s,%s,%.*a)", hidText, cidText, s.UidLength, s.Uid);
  }
}

void FormatAcpiAdr(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"AcpiAdr(0x%x", node.U32(4));
  // MinLength 8 keeps this subtraction from underflowing. Each further whole 4-byte value is
  // printed: length 16 gives two more, and 1 to 3 trailing bytes are ignored.
  const UINTN more = (node.Length() - 8) / 4;
  for (UINTN i = 0; i < more; ++i) TextAppend(text, u",0x%x", node.U32(8 + 4 * i));
  TextAppend(text, u")");
}

const CHAR8* NodeAsciiField(const NodeView& node, UINTN offset, UINTN* length) {
  // Scans at most Remaining(offset) bytes, so a string with no 0 stops at the node's end.
  const UINT8* bytes = node.Bytes(offset);
  const UINTN room = node.Remaining(offset);
  UINTN n = 0;
  while (n < room && bytes[n] != 0) ++n;
  *length = n;
  // An empty literal replaces a null pointer so that callers can print the result unconditionally.
  return bytes != nullptr ? reinterpret_cast<const CHAR8*>(bytes) : "";
}

const CHAR16* NodeWideField(const NodeView& node, UINTN offset, UINTN* length) {
  const auto* chars = reinterpret_cast<const CHAR16*>(node.Bytes(offset));
  // Counts whole 2-byte units only, so an odd final byte is ignored.
  const UINTN room = node.Remaining(offset) / 2;
  UINTN n = 0;
  while (n < room && chars[n] != 0) ++n;
  *length = n;
  return chars != nullptr ? chars : u"";
}
