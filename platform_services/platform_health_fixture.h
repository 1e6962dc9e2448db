// A simulated board with the real ACPI table store, for the health table, health record
// and measurement code linked into the test: adapters, firmware management instances and
// the table protocol are test doubles installed in the simulated DXE core.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "acpi_table_manager/table_store.h"
#include "platform_services/acpi_root_tables.h"
#include "platform_services/boot_health.h"
#include "platform_services/hw_error_records.h"
#include "platform_services/phat_builder.h"
#include "platform_services/phat_layout.h"
#include "sim/firmware_health/firmware_image_layout.h"
#include "sim/phat/phat_reader.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/lib/lookup.h"
#include "support/lib/pool.h"
#include "support/uefi/adapter_information.h"
#include "support/uefi/firmware_management.h"
#include "support/uefi/guids.h"

namespace health_test {

using Bytes = std::vector<std::uint8_t>;

// Little-endian store that grows the vector as needed; Put(p, 4, 0x0A0341D0, 4) writes D0 41 03 0A
// at bytes 4 to 7.
inline void Put(Bytes& b, std::size_t at, std::uint64_t v, int width) {
  if (b.size() < at + width) b.resize(at + width);
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint64_t Get(const Bytes& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  // Reads from the highest byte down; at() throws when the range runs past the end.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}
inline void PutGuid(Bytes& b, std::size_t at, const EFI_GUID& g) {
  if (b.size() < at + 16) b.resize(at + 16);
  // The GUID is copied in its in-memory layout.
  std::memcpy(b.data() + at, &g, 16);
}
inline EFI_GUID GetGuid(const Bytes& b, std::size_t at) {
  EFI_GUID g{};
  std::memcpy(&g, b.data() + at, 16);
  return g;
}

// An adapter health information block: healthy flag, device signature, device data.
inline Bytes HealthBlock(std::uint8_t healthy, const EFI_GUID& signature, const Bytes& data) {
  // A 28-byte header: byte 3 holds the healthy flag, bytes 4 to 19 the signature GUID, and the
  // rest stays zero; the device data follows it.
  Bytes b(28, 0);
  b[3] = healthy;
  PutGuid(b, 4, signature);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// PciRoot(uid)/Pci(device, function) as device-path bytes.
inline Bytes PciPath(std::uint32_t uid, std::uint8_t device, std::uint8_t function) {
  // An ACPI node (type 2, subtype 1, 12 bytes) with the EISA ID and the UID, then a PCI node (type
  // 1, subtype 1, 6 bytes) with the function before the device, then the end node (0x7F, 0xFF, 4
  // bytes).
  Bytes p = {0x02, 0x01, 12, 0};
  Put(p, 4, 0x0A0341D0, 4);  // PNP0A03
  Put(p, 8, uid, 4);
  p.insert(p.end(), {0x01, 0x01, 6, 0, function, device});
  p.insert(p.end(), {0x7F, 0xFF, 4, 0});
  return p;
}

// An adapter information protocol answering fixed blocks by type.
struct FakeAdapter {
  // Kept as the first member so the protocol pointer passed to the callbacks can be cast back to
  // the FakeAdapter.
  EFI_ADAPTER_INFORMATION_PROTOCOL protocol;
  std::vector<std::pair<EFI_GUID, Bytes>> blocks;
  Bytes path;
  // Lets a test see whether and how often the code under test queried the adapter.
  int get_information_calls = 0;

  static EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL* self, const EFI_GUID* type, VOID** block,
                                          UINTN* size) {
    auto* a = reinterpret_cast<FakeAdapter*>(self);
    ++a->get_information_calls;
    for (const auto& [t, b] : a->blocks) {
      // The first block of the asked type answers; later blocks of the same type are never
      // returned.
      if (!(t == *type)) continue;
      *block = PoolDuplicate(b.size(), b.data());
      *size = b.size();
      return *block == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    }
    // Types with no block are refused, as an adapter that does not support them would.
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI SetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL*, const EFI_GUID*, const VOID*, UINTN) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI GetSupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL* self, EFI_GUID** types, UINTN* count) {
    auto* a = reinterpret_cast<FakeAdapter*>(self);
    *count = a->blocks.size();
    *types = static_cast<EFI_GUID*>(PoolAlloc(sizeof(EFI_GUID) * (a->blocks.size() + 1)));
    for (std::size_t i = 0; i < a->blocks.size(); ++i) (*types)[i] = a->blocks[i].first;
    return EFI_SUCCESS;
  }
};
static_assert(offsetof(FakeAdapter, protocol) == 0);

// A firmware management instance with one image descriptor of a given image type.
struct FakeFmp {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL protocol;
  EFI_GUID image_type;
  // How many descriptors GetImageInfo reports; the collection code uses only instances with
  // exactly one.
  UINTN descriptors;

  static EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* self, UINTN* size, VOID* info,
                                        UINT32* version, UINT8* count, UINTN* descriptorSize, UINT32*, CHAR16** name) {
    auto* f = reinterpret_cast<FakeFmp*>(self);
    const UINTN need = sizeof(sim::FirmwareImageDescriptor) * f->descriptors;
    // The package name is always null, so the caller has nothing to free.
    if (name != nullptr) *name = nullptr;
    // The size probe: a null buffer or too small a size gives the needed size and
    // EFI_BUFFER_TOO_SMALL.
    if (*size < need || info == nullptr) {
      *size = need;
      return EFI_BUFFER_TOO_SMALL;
    }
    // Descriptors as a producer declares them, not at the offsets the driver reads.
    for (UINTN i = 0; i < f->descriptors; ++i) {
      sim::FirmwareImageDescriptor d{};
      d.ImageIndex = static_cast<std::uint8_t>(i + 1);
      d.ImageTypeId = f->image_type;
      std::memcpy(static_cast<std::uint8_t*>(info) + i * sizeof d, &d, sizeof d);
    }
    *version = sim::kFirmwareImageDescriptorVersion;
    *count = static_cast<UINT8>(f->descriptors);
    *descriptorSize = sizeof(sim::FirmwareImageDescriptor);
    return EFI_SUCCESS;
  }
};
static_assert(offsetof(FakeFmp, protocol) == 0);

// Forwards to the store's table protocol; uninstalling can be made to fail.
struct TableProtocolWrapper {
  EFI_ACPI_TABLE_PROTOCOL protocol;
  // The store's own table protocol, which installs and uninstalls are forwarded to.
  EFI_ACPI_TABLE_PROTOCOL* inner;
  bool fail_uninstall;
  // Counts every uninstall attempt, including the ones made to fail.
  int uninstalls;

  static EFI_STATUS EFIAPI Install(EFI_ACPI_TABLE_PROTOCOL* self, const VOID* table, UINTN size, UINTN* key) {
    auto* w = reinterpret_cast<TableProtocolWrapper*>(self);
    return w->inner->InstallAcpiTable(w->inner, table, size, key);
  }
  static EFI_STATUS EFIAPI Uninstall(EFI_ACPI_TABLE_PROTOCOL* self, UINTN key) {
    auto* w = reinterpret_cast<TableProtocolWrapper*>(self);
    ++w->uninstalls;
    if (w->fail_uninstall) return EFI_ACCESS_DENIED;
    return w->inner->UninstallAcpiTable(w->inner, key);
  }
};

class HealthFixture : public ::testing::Test {
 protected:
  // By default a board without variables and HOBs: no version, capsule or health sources.
  explicit HealthFixture(const std::string& patch = R"({"variables": [], "hobs": {"list": []}})")
      : h_(sim::testing::BoardWith(patch)) {
    // Clears module state left by an earlier test before the new store is made.
    ForgetDriverState();
    // The store is pool memory zeroed, and its signature is set before StoreInit; the global
    // gTableStore is then pointed at it.
    store_ = static_cast<TableStore*>(PoolAllocZeroed(sizeof(TableStore)));
    store_->signature = kTableStoreSignature;
    EXPECT_EQ(EFI_SUCCESS, StoreInit(store_));
    gTableStore = store_;
    wrapper_.protocol = {TableProtocolWrapper::Install, TableProtocolWrapper::Uninstall};
    wrapper_.inner = &store_->acpiTable;
    // The wrapper, not the store's protocol, is what code under test finds, so a test can count
    // uninstalls or make them fail.
    h_.core().InstallProtocol(nullptr, kAcpiTableProtocolGuid, &wrapper_.protocol);
    // The FACP goes straight into the store, bypassing the wrapper.
    InstallTable(ReadFile(std::filesystem::path(HEALTH_ACPI_DIR) / "facp.aml"));
  }
  ~HealthFixture() override {
    // Driver state is forgotten before the store it refers to is released.
    ForgetDriverState();
    StoreRelease(store_);
  }

  static void ForgetDriverState() {
    PhatForget();
    HwErrForget();
    AcpiRootTablesForget();
    HealthListenerForget();
  }

  static Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty byte string.
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  UINTN InstallTable(const Bytes& table) {
    UINTN key = 0;
    // Installed directly on the store's protocol, so the wrapper does not see it.
    EXPECT_EQ(EFI_SUCCESS, store_->acpiTable.InstallAcpiTable(&store_->acpiTable, table.data(), table.size(), &key));
    return key;
  }

  FakeAdapter* AddAdapter(std::vector<std::pair<EFI_GUID, Bytes>> blocks, const Bytes& path) {
    adapters_.push_back(std::make_unique<FakeAdapter>());
    FakeAdapter* a = adapters_.back().get();
    a->protocol = {FakeAdapter::GetInformation, FakeAdapter::SetInformation, FakeAdapter::GetSupportedTypes};
    a->blocks = std::move(blocks);
    a->path = path;
    // Each adapter gets a new handle; its device path is added on the same handle only when one is
    // given.
    EFI_HANDLE handle = h_.core().InstallProtocol(nullptr, kAdapterInformationProtocolGuid, &a->protocol);
    if (!a->path.empty()) h_.core().InstallProtocol(handle, kDevicePathProtocolGuid, a->path.data());
    return a;
  }

  void AddFmp(const EFI_GUID& imageType, UINTN descriptors = 1) {
    fmps_.push_back(std::make_unique<FakeFmp>());
    FakeFmp* f = fmps_.back().get();
    // Only GetImageInfo is provided; the other members are null.
    f->protocol = {FakeFmp::GetImageInfo, nullptr, nullptr, nullptr, nullptr, nullptr};
    f->image_type = imageType;
    f->descriptors = descriptors;
    h_.core().InstallProtocol(nullptr, kFirmwareManagementProtocolGuid, &f->protocol);
  }

  // The installed table of `signature` found through the root table, as bytes.
  std::optional<Bytes> Published(UINT32 signature) {
    const UINT8* t = AcpiRootTableSearch(AcpiRootTableFind(), signature);
    if (t == nullptr) return std::nullopt;
    // The byte count comes from the length in the table's header.
    return Bytes(t, t + AcpiTableLength(t));
  }

  sim::PhatTable Phat() {
    const std::optional<Bytes> bytes = Published(kSigPhat);
    EXPECT_TRUE(bytes.has_value());
    std::string error;
    // When the table is missing, an empty byte string is parsed, so ReadPhat fails and the error
    // is reported.
    std::optional<sim::PhatTable> t = sim::ReadPhat(bytes.value_or(Bytes{}), &error);
    EXPECT_TRUE(t.has_value()) << error;
    return t.value_or(sim::PhatTable{});
  }

  // The tables of `signature` the store holds.
  int CountPublished(UINT32 signature) {
    int n = 0;
    EFI_ACPI_SDT_HEADER* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    // Walks store indexes from 0 until GetAcpiTable fails, counting the tables whose header
    // signature matches.
    for (UINTN i = 0; !EfiError(store_->sdt.GetAcpiTable(i, &table, &version, &key)); ++i)
      if (table->Signature == signature) ++n;
    return n;
  }

  std::optional<Bytes> Variable(const std::u16string& name, const EFI_GUID& guid) {
    UINTN size = 0;
    // A zero-size probe first; anything other than EFI_BUFFER_TOO_SMALL counts as no variable.
    if (gRT->GetVariable(name.c_str(), &guid, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return std::nullopt;
    Bytes data(size);
    if (gRT->GetVariable(name.c_str(), &guid, nullptr, &size, data.data()) != EFI_SUCCESS) return std::nullopt;
    return data;
  }
  void SetVariable(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data) {
    ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable(name.c_str(), &guid, attributes, data.size(), data.data()));
  }

  sim::testing::HostHarness h_;
  TableStore* store_ = nullptr;
  TableProtocolWrapper wrapper_{};
  std::vector<std::unique_ptr<FakeAdapter>> adapters_;
  std::vector<std::unique_ptr<FakeFmp>> fmps_;
};

// The second entry of the health information type list.
inline constexpr EFI_GUID kNicHealth = kHealthInfoTypeList[1];

}  // namespace health_test
