/*
 * Reads a table file, checks it, makes its header Length agree with the bytes kept, and installs
 * it into a fresh table store so the commands can use that store's SDT protocol. Open refuses
 * unreadable, too short or non-AML files with one line on `err`, and only warns on a Length
 * mismatch or a wrong checksum. The store is allocated zeroed, initialised and published in
 * gTableStore before InstallAcpiTable. copy_ records the store's copy of the table so Offset can
 * map handle addresses back to file offsets. The destructor releases the store and clears
 * gTableStore.
 */
#include "sim/aml_cmd/aml_table_session.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/board/default_board.h"
#include "sim/trace/text.h"
#include "sim/util/read_file.h"
#include "support/lib/pool.h"
#include "support/uefi/acpi.h"

namespace {

// Copies four bytes so the read needs no alignment; the value is taken in host byte order.
std::uint32_t Read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string Hex(std::uint64_t v) { return sim::HexText(v); }

// The signature as text, bytes outside printable ASCII as \xNN.
std::string SignatureText(const std::uint8_t* p) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    // Quote and backslash are escaped as well, so the quoted signature stays unambiguous: bytes 01
    // 'X' 'Y' 7F print as \x01XY\x7F.
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
      s += static_cast<char>(p[i]);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", p[i]);
      s += esc;
    }
  }
  return s;
}

bool HoldsAml(const std::uint8_t* p) {
  return std::memcmp(p, "DSDT", 4) == 0 || std::memcmp(p, "SSDT", 4) == 0 || std::memcmp(p, "PSDT", 4) == 0;
}

}  // namespace

std::string AmlMessagePrefix(const std::string& path) { return "boardsim aml: " + path + ": "; }

AmlTableSession::AmlTableSession() : harness_(sim::DefaultBoard()) {}

// store_ is set only once StoreInit has succeeded, so an Open that failed before that releases
// nothing here.
AmlTableSession::~AmlTableSession() {
  if (store_ != nullptr) StoreRelease(store_);
  gTableStore = nullptr;
}

std::unique_ptr<AmlTableSession> AmlTableSession::Open(const std::string& path, std::ostream& err) {
  const std::string prefix = AmlMessagePrefix(path);
  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!sim::ReadWholeFile(path, &bytes, &why)) {
    err << prefix << why << "\n";
    return nullptr;
  }
  if (bytes.size() < acpi::kHeaderSize) {
    err << prefix << "not an ACPI table: " << bytes.size() << " bytes, fewer than the 36 of a table header\n";
    return nullptr;
  }
  if (!HoldsAml(bytes.data())) {
    err << prefix << "not a table of AML: signature \"" << SignatureText(bytes.data())
        << "\" (DSDT, SSDT or PSDT expected)\n";
    return nullptr;
  }

  // The walk covers the bytes the header declares, but never more than the file holds.
  const std::uint64_t length = Read32(bytes.data() + acpi::kHeaderLength);
  std::size_t walked = bytes.size();
  // With a 0x45-byte file, a Length of 0x42 walks 0x42 bytes; a Length of 0x4A on a 0x42-byte
  // file, or any Length below 36, walks the whole file.
  if (length != bytes.size()) {
    if (length >= acpi::kHeaderSize && length < bytes.size()) {
      walked = length;
      err << prefix << "header Length " << Hex(length) << " is shorter than the file (" << Hex(bytes.size())
          << " bytes): walking the " << Hex(length) << " bytes it declares\n";
    } else {
      err << prefix << "header Length " << Hex(length) << " does not match the file (" << Hex(bytes.size())
          << " bytes): walking the file's bytes\n";
    }
  }
  // Only the walked bytes are summed, and a correct table sums to 0 modulo 256. If they sum to
  // 0x05 with a stored byte of 0x10, the byte should be 0x0B.
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < walked; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  if (sum != 0) {
    const std::uint8_t stored = bytes[acpi::kHeaderChecksum];
    err << prefix << "checksum " << Hex(stored) << " is wrong, should be "
        << Hex(static_cast<std::uint8_t>(stored - sum)) << ": walking the table anyway\n";
  }
  // The buffer is cut to the walked size, and its Length is rewritten so the header handed to
  // InstallAcpiTable agrees with the buffer; the checksum byte stays as read.
  bytes.resize(walked);
  const auto declared = static_cast<std::uint32_t>(walked);
  std::memcpy(bytes.data() + acpi::kHeaderLength, &declared, 4);

  // Members are destroyed after the destructor body, so the board harness outlives the release of
  // the store.
  std::unique_ptr<AmlTableSession> session(new AmlTableSession());
  auto* store = static_cast<TableStore*>(PoolAllocZeroed(sizeof(TableStore)));
  if (store == nullptr) {
    err << prefix << "no memory for a table store\n";
    return nullptr;
  }
  store->signature = kTableStoreSignature;
  EFI_STATUS status = StoreInit(store);
  if (EfiError(status)) {
    err << prefix << "the table store did not start: " << sim::StatusText(status) << "\n";
    return nullptr;
  }
  session->store_ = store;
  gTableStore = store;
  // From here on a failure returns null with store_ set, so the destructor releases the store.
  status = store->acpiTable.InstallAcpiTable(&store->acpiTable, bytes.data(), bytes.size(), &session->key_);
  if (EfiError(status)) {
    err << prefix << "InstallAcpiTable refused the table: " << sim::StatusText(status) << "\n";
    return nullptr;
  }
  // `bytes` is gone once Open returns, so offsets are measured against the store's own copy.
  session->copy_ = reinterpret_cast<const UINT8*>(StoreFindByKey(store, session->key_)->table);
  return session;
}

EFI_ACPI_HANDLE AmlTableSession::OpenTable() {
  EFI_ACPI_HANDLE h = nullptr;
  // A failing OpenSdt gives null, whatever its status.
  return EfiError(store_->sdt.OpenSdt(key_, &h)) ? nullptr : h;
}

std::uint64_t AmlTableSession::Offset(const void* address) const {
  // The copy begins with the header, so the first AML byte is at 0x24 and offsets match the file's
  // bytes up to the walked length.
  return static_cast<std::uint64_t>(static_cast<const UINT8*>(address) - copy_);
}
