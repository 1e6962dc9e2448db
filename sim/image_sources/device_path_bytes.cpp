/*
 * Encodes UEFI device-path nodes as raw little-endian bytes. Each builder packs its fields into a
 * payload and passes it to Node, which prefixes the type, subtype and 16-bit total length. Join
 * concatenates nodes and adds the 4-byte end node. Append takes off that end node, adds one more
 * node and closes the path again. As a result, every path built here ends with exactly one end
 * node.
 */
#include "sim/image_sources/device_path_bytes.h"

#include <cstring>

namespace sim::devpath {

namespace {

void PutLe(Bytes* b, std::uint64_t value, int bytes) {
  // Writes the low `bytes` bytes of value, least significant first, so 0x1234 with 2 bytes gives
  // 34 12.
  for (int i = 0; i < bytes; ++i) b->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutGuid(Bytes* b, const EFI_GUID& guid) {
  // Copies the GUID's in-memory bytes as they are, so the byte order is that of the EFI_GUID
  // fields on the host.
  const auto* p = reinterpret_cast<const std::uint8_t*>(&guid);
  b->insert(b->end(), p, p + sizeof(guid));
}

const Bytes kEnd = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

}  // namespace

Bytes Node(std::uint8_t type, std::uint8_t subType, const Bytes& payload) {
  // The length counts the 4-byte header. A Pci node's 2-byte payload gives length 6, stored as 06
  // 00.
  const std::size_t length = 4 + payload.size();
  Bytes n = {type, subType, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
  n.insert(n.end(), payload.begin(), payload.end());
  return n;
}

Bytes PciRoot(std::uint32_t uid) {
  Bytes p;
  PutLe(&p, 0x0A0341D0, 4);  // EISA ID of PNP0A03
  PutLe(&p, uid, 4);
  return Node(ACPI_DEVICE_PATH, 1, p);
}

Bytes Pci(std::uint8_t device, std::uint8_t function) { return Node(HARDWARE_DEVICE_PATH, 1, {function, device}); }

Bytes MemoryMapped(std::uint32_t type, std::uint64_t start, std::uint64_t end) {
  Bytes p;
  PutLe(&p, type, 4);
  PutLe(&p, start, 8);
  PutLe(&p, end, 8);
  return Node(HARDWARE_DEVICE_PATH, 3, p);
}

Bytes Usb(std::uint8_t port, std::uint8_t interface) { return Node(MESSAGING_DEVICE_PATH, 5, {port, interface}); }

Bytes Mac(const std::vector<std::uint8_t>& mac, std::uint8_t ifType) {
  Bytes p(32, 0);
  // The MAC address is copied into a zeroed 32-byte field, and anything past 32 bytes is dropped.
  // The payload is then 33 bytes with the interface type, for a node length of 37.
  std::memcpy(p.data(), mac.data(), mac.size() < 32 ? mac.size() : 32);
  p.push_back(ifType);
  return Node(MESSAGING_DEVICE_PATH, 11, p);
}

Bytes HardDrive(std::uint32_t number, std::uint64_t start, std::uint64_t blocks, const EFI_GUID& signature) {
  // Payload: 4 + 8 + 8 bytes of numbers, 16 of GUID, 1 byte of table type and 1 of signature type,
  // 38 in all, so the node is 42 bytes long.
  Bytes p;
  PutLe(&p, number, 4);
  PutLe(&p, start, 8);
  PutLe(&p, blocks, 8);
  PutGuid(&p, signature);
  p.push_back(0x02);  // GPT partition table
  p.push_back(0x02);  // GUID signature
  return Node(MEDIA_DEVICE_PATH, 1, p);
}

Bytes FilePath(const std::string& ascii) {
  Bytes p;
  // Each char becomes one 16-bit unit with a zero high byte, and a 0 unit ends the name. "a.efi"
  // gives 12 payload bytes and a node of 16.
  for (char c : ascii) PutLe(&p, static_cast<std::uint8_t>(c), 2);
  PutLe(&p, 0, 2);
  return Node(MEDIA_DEVICE_PATH, 4, p);
}

Bytes VendorMedia(const EFI_GUID& vendor) {
  Bytes p;
  PutGuid(&p, vendor);
  return Node(MEDIA_DEVICE_PATH, 3, p);
}

Bytes FvFile(const EFI_GUID& file) {
  Bytes p;
  PutGuid(&p, file);
  return Node(MEDIA_DEVICE_PATH, 6, p);
}

Bytes FvVolume(const EFI_GUID& volume) {
  Bytes p;
  PutGuid(&p, volume);
  return Node(MEDIA_DEVICE_PATH, 7, p);
}

Bytes RelativeOffset(std::uint64_t start, std::uint64_t end) {
  Bytes p;
  PutLe(&p, 0, 4);  // reserved
  PutLe(&p, start, 8);
  PutLe(&p, end, 8);
  return Node(MEDIA_DEVICE_PATH, 8, p);
}

Bytes PciFunctionPath(const PciLocation& at) {
  if (at.behind_bridge)
    return Join({PciRoot(0), Pci(at.bridge_device, at.bridge_function), Pci(at.device, at.function)});
  return Join({PciRoot(0), Pci(at.device, at.function)});
}

Bytes Join(std::initializer_list<Bytes> nodes) {
  Bytes path;
  for (const Bytes& n : nodes) path.insert(path.end(), n.begin(), n.end());
  path.insert(path.end(), kEnd.begin(), kEnd.end());
  return path;
}

Bytes Append(const Bytes& path, const Bytes& node) {
  // Expects `path` to end with the 4-byte end node, which is dropped here before `node` and a new
  // end node are added.
  Bytes out(path.begin(), path.end() - 4);
  out.insert(out.end(), node.begin(), node.end());
  out.insert(out.end(), kEnd.begin(), kEnd.end());
  return out;
}

}  // namespace sim::devpath
