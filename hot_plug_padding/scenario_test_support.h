// A simulated board with the HotPlugPadding start-up run on it, and the PCI bus driver's
// questions asked the way the bus driver asks them: by device path and PCI address.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "hot_plug_padding/location_list.h"
#include "hot_plug_padding/padding_reader_test_support.h"
#include "hot_plug_padding/platform_inputs.h"
#include "hot_plug_padding/root_port_map.h"
#include "hot_plug_padding/startup.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"

namespace hot_plug_test {

// The six values as read back from the descriptors (bus count = bus length + 1).
struct Answer {
  std::uint64_t buses, ioKiB, memoryMiB, memoryMask, prefetchableMiB, prefetchableMask, prefetchableGranularity;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << "{buses " << a.buses << ", io " << a.ioKiB << " KiB, memory " << a.memoryMiB << " MiB/" << std::hex
             << a.memoryMask << ", prefetchable " << std::dec << a.prefetchableMiB << " MiB/" << std::hex
             << a.prefetchableMask << std::dec << ", granularity " << a.prefetchableGranularity << "}";
}

// A port as the bus driver names it: root bridge, the bus it sits on and its chain of
// (device, function) from the root port down.
struct Port {
  std::uint8_t rootBridge;
  std::uint8_t bus;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> chain;
};

// `pcieRoot`: the root node is a PCI Express root bridge (PNP0A08, text PcieRoot).
inline std::vector<std::uint8_t> PathBytes(const Port& p, std::uint32_t uid, bool pcieRoot = false) {
  const std::uint8_t product = pcieRoot ? 0x08 : 0x03;
  std::vector<std::uint8_t> bytes = {0x02, 0x01, 12, 0, 0xD0, 0x41, product, 0x0A, static_cast<std::uint8_t>(uid),
                                     0,    0,    0};
  for (const auto& [device, function] : p.chain) bytes.insert(bytes.end(), {0x01, 0x01, 6, 0, function, device});
  bytes.insert(bytes.end(), {0x7F, 0xFF, 4, 0});
  return bytes;
}

inline UINT64 AddressOf(const Port& p) {
  return (UINT64{p.bus} << 24) | (UINT64{p.chain.back().first} << 16) | (UINT64{p.chain.back().second} << 8);
}

class Scenario : public ::testing::Test {
 protected:
  // Builds the board (the default board with `patch` merged in) and runs the start-up.
  void Start(const std::string& patch = "{}", const std::function<void(sim::Board&)>& edit = {}) {
    StartBoardOnly(patch, edit);
    ASSERT_EQ(EFI_SUCCESS, HotPlugPaddingStart(nullptr, h_->SystemTable()));
    LocateProtocol();
  }
  void StartBoardOnly(const std::string& patch, const std::function<void(sim::Board&)>& edit = {}) {
    h_.reset();
    sim::Board board = sim::testing::BoardWith(patch);
    // The scenarios describe their own controller ports: the default board's go.
    std::erase_if(board.hobs.hobs,
                  [](const sim::BoardHob& h) { return std::holds_alternative<sim::ControllerPortsHob>(h); });
    if (edit) edit(board);
    h_ = std::make_unique<sim::testing::HostHarness>(board);
    HubClassForget();
    LocationListForget();
  }
  void LocateProtocol() {
    void* interface = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kPciHotPlugInitProtocolGuid, nullptr, &interface));
    protocol_ = static_cast<EFI_PCI_HOT_PLUG_INIT_PROTOCOL*>(interface);
  }

  // Changes bytes of a setup variable (name, vendor, full size) in the store.
  void SetSetupBytes(const CHAR16* name, const EFI_GUID& vendor, UINTN size, std::map<UINTN, std::uint8_t> bytes) {
    std::vector<std::uint8_t> data(size, 0);
    UINTN got = size;
    UINT32 attributes = 7;
    gST->RuntimeServices->GetVariable(name, &vendor, &attributes, &got, data.data());
    for (const auto& [offset, value] : bytes) data[offset] = value;
    ASSERT_EQ(EFI_SUCCESS, gST->RuntimeServices->SetVariable(name, &vendor, 7, size, data.data()));
  }
  void DeleteVariable(const CHAR16* name, const EFI_GUID& vendor) {
    ASSERT_EQ(EFI_SUCCESS, gST->RuntimeServices->SetVariable(name, &vendor, 0, 0, nullptr));
  }

  // Asks for the padding of `p`; the path's ACPI _UID is the root bridge unless `uid`
  // says otherwise. Parses the answer with the test's descriptor reader.
  std::optional<Answer> Ask(const Port& p, std::optional<std::uint32_t> uid = {}, UINT64 addressBits = 0) {
    std::vector<std::uint8_t> path = PathBytes(p, uid.value_or(p.rootBridge), pcieRootNode_);
    EFI_HPC_STATE state = 0;
    void* padding = nullptr;
    EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
    const EFI_STATUS status =
        protocol_->GetResourcePadding(protocol_, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                      AddressOf(p) | addressBits, &state, &padding, &attributes);
    EXPECT_EQ(EFI_SUCCESS, status);
    if (EfiError(status) || padding == nullptr) return std::nullopt;
    EXPECT_EQ(EFI_HPC_STATE_INITIALIZED | EFI_HPC_STATE_ENABLED, state);
    EXPECT_EQ(EfiPaddingPciBus, attributes);
    const std::optional<PaddingAnswer> a = ReadPaddingAnswer(padding);
    gBS->FreePool(padding);
    if (!a) return std::nullopt;
    return Answer{a->bus.length + 1,          a->io.length / 1024,          a->memory.length >> 20,
                  a->memory.rangeMaximum,     a->prefetchable.length >> 20, a->prefetchable.rangeMaximum,
                  a->prefetchable.granularity};
  }

  std::unique_ptr<sim::testing::HostHarness> h_;
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol_ = nullptr;
  bool pcieRootNode_ = false;  // Ask's paths begin with PcieRoot instead of PciRoot
};

// Answers with the alignment masks of 2^1 and granularity 32.
inline Answer Plain(std::uint64_t buses, std::uint64_t io, std::uint64_t memory, std::uint64_t prefetchable) {
  return {buses, io, memory, 1, prefetchable, 1, 32};
}

}  // namespace hot_plug_test
