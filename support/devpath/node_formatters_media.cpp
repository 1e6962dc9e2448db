// Media (type 4), BIOS boot specification (type 5), end-of-instance and generic node
// texts. Layouts: UEFI specification, "Media Device Path" and "BIOS Boot Specification
// Device Path".
#include "support/devpath/node_formatters.h"

namespace {

// Values of the signature-type byte at offset 41 of a hard-drive node.
constexpr UINT8 kSignatureMbr = 1;
constexpr UINT8 kSignatureGuid = 2;

struct RamDiskKind {
  EFI_GUID Type;
  const CHAR16* Name;
};

// Known RAM disk type GUIDs with their short text names; any other GUID prints the generic RamDisk
// form.
constexpr RamDiskKind kRamDiskKinds[] = {
    {"77AB535A-45FC-624B-5560-F7B281D1F96E"_guid, u"VirtualDisk"},
    {"3D5ABD30-4175-87CE-6D64-D2ADE523C4BB"_guid, u"VirtualCD"},
    {"5CEA02C9-4D07-69D3-269F-4496FBE096F9"_guid, u"PersistentVirtualDisk"},
    {"08018188-42CD-BB48-100F-5387D53DED3D"_guid, u"PersistentVirtualCD"},
};

// Indexed by node type. Index 0 is null, so type 0, like any type of 6 or more, prints as
// Path(type,sub-type...).
constexpr const CHAR16* kTypeNames[] = {nullptr, u"HardwarePath", u"AcpiPath", u"Msg", u"MediaPath", u"BbsPath"};

}  // namespace

void FormatHardDrive(TextBuffer* text, const NodeView& node, bool, bool) {
  const UINT32 partition = node.U32(4);
  // MinLength 42 covers the byte at 41. An MBR signature prints only the first 4 of the 16
  // signature bytes at 24, and an unknown type prints its number with 0 in place of the signature.
  const UINT8 signatureType = node.U8(41);
  if (signatureType == kSignatureMbr) {
    TextAppend(text, u"HD(%d,%s,0x%08x,", partition, u"MBR", node.U32(24));
  } else if (signatureType == kSignatureGuid) {
    const EFI_GUID signature = node.Guid(24);
    TextAppend(text, u"HD(%d,%s,%g,", partition, u"GPT", &signature);
  } else {
    TextAppend(text, u"HD(%d,%d,0,", partition, signatureType);
  }
  // The 64-bit values at 8 and 16 close every variant.
  TextAppend(text, u"0x%lx,0x%lx)", node.U64(8), node.U64(16));
}

void FormatCdrom(TextBuffer* text, const NodeView& node, bool displayOnly, bool) {
  // Display form keeps only the 32-bit field at 4 and drops the two 64-bit values.
  if (displayOnly) {
    TextAppend(text, u"CDROM(0x%x)", node.U32(4));
    return;
  }
  TextAppend(text, u"CDROM(0x%x,0x%lx,0x%lx)", node.U32(4), node.U64(8), node.U64(16));
}

void FormatFilePath(TextBuffer* text, const NodeView& node, bool, bool) {
  UINTN length = 0;
  const CHAR16* path = NodeWideField(node, 4, &length);
  TextAppend(text, u"%.*s", length, path);
}

void FormatMediaProtocol(TextBuffer* text, const NodeView& node, bool, bool) {
  const EFI_GUID guid = node.Guid(4);
  TextAppend(text, u"Media(%g)", &guid);
}

void FormatFvFile(TextBuffer* text, const NodeView& node, bool, bool) {
  const EFI_GUID guid = node.Guid(4);
  TextAppend(text, u"FvFile(%g)", &guid);
}

void FormatFv(TextBuffer* text, const NodeView& node, bool, bool) {
  const EFI_GUID guid = node.Guid(4);
  TextAppend(text, u"Fv(%g)", &guid);
}

void FormatRelativeOffset(TextBuffer* text, const NodeView& node, bool, bool) {
  TextAppend(text, u"Offset(0x%lx,0x%lx)", node.U64(8), node.U64(16));
}

void FormatRamDisk(TextBuffer* text, const NodeView& node, bool, bool) {
  const EFI_GUID type = node.Guid(20);
  const UINT64 start = node.U64(4);
  const UINT64 end = node.U64(12);
  const UINT16 instance = node.U16(36);
  // A known type GUID supplies the name and is itself left out of the text; for example, a
  // VirtualDisk node prints VirtualDisk(start,end,instance).
  for (const RamDiskKind& kind : kRamDiskKinds) {
    if (kind.Type == type) {
      TextAppend(text, u"%s(0x%lx,0x%lx,%d)", kind.Name, start, end, instance);
      return;
    }
  }
  TextAppend(text, u"RamDisk(0x%lx,0x%lx,%d,%g)", start, end, instance, &type);
}

void FormatBbs(TextBuffer* text, const NodeView& node, bool displayOnly, bool) {
  const UINT16 deviceType = node.U16(4);
  UINTN length = 0;
  const CHAR8* description = NodeAsciiField(node, 8, &length);
  const CHAR16* name = nullptr;
  switch (deviceType) {
    case 1:
      name = u"Floppy";
      break;
    case 2:
      name = u"HD";
      break;
    case 3:
      name = u"CDROM";
      break;
    case 4:
      name = u"PCMCIA";
      break;
    case 5:
      name = u"USB";
      break;
    case 6:
      name = u"Network";
      break;
    default:
      break;
  }
  if (name != nullptr) {
    // Device types 1 to 6 print by name and any other type in hex; the description runs from
    // offset 8 to its 0 or the node's end.
    TextAppend(text, u"BBS(%s,%.*a", name, length, description);
  } else {
    TextAppend(text, u"BBS(0x%x,%.*a", deviceType, length, description);
  }
  if (displayOnly) {
    TextAppend(text, u")");
  } else {
    // The 16-bit field at 6 is written only in the full form.
    TextAppend(text, u",0x%x)", node.U16(6));
  }
}

// Writes only a comma, which separates the instances of a multi-instance path.
void FormatEndInstance(TextBuffer* text, const NodeView&, bool, bool) { TextAppend(text, u","); }

void FormatGenericNode(TextBuffer* text, const NodeView& node, bool, bool) {
  const UINT8 type = node.Type();
  // Types 1 to 5 print their family name with the sub-type. For example, type 4, sub-type 9,
  // length 6 gives MediaPath(9, followed by its two data bytes in hex.
  const CHAR16* name = type < sizeof(kTypeNames) / sizeof(kTypeNames[0]) ? kTypeNames[type] : nullptr;
  if (name != nullptr) {
    TextAppend(text, u"%s(%d", name, node.SubType());
  } else {
    TextAppend(text, u"Path(%d,%d", type, node.SubType());
  }
  if (node.Length() > 4) {
    TextAppend(text, u",");
    TextAppendHexBytes(text, node.Bytes(4), node.Remaining(4));
  }
  TextAppend(text, u")");
}
