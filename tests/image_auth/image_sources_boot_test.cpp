// The default board's other images, loaded through the simulated core from every origin
// its image sources describe, decided by the real ImageAuthPolicy host image: firmware
// origins pass, the rest are deferred until the end of DXE and then decided by their
// signatures; allowed images from block media are measured with their disk cut at the
// first hard-drive node. Also the devices' own services and the board parser's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sim/board/board_parser.h"
#include "sim/board/default_board.h"
#include "sim/boot/boot_session.h"
#include "sim/core/device_path_walk.h"
#include "sim/image_sources/execution_table_text.h"
#include "sim/image_sources/firmware_volume_source.h"
#include "sim/image_sources/image_sources.h"
#include "support/uefi/guids.h"
#include "support/uefi/image_source_protocols.h"

namespace {

std::string BuildDir() {
  const char* build = std::getenv("FW_BUILD_DIR");
  return build != nullptr ? build : "build";
}

class ImageSourcesBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = sim::DefaultBoard();
    ASSERT_FALSE(board_.image_sources.images.empty());
    sim::BootOptions options;
    options.image_dir = BuildDir() + "/lib";
    options.efi_dir = BuildDir() + "/efi";
    std::string error;
    session_ = sim::BootSession::Create(board_, options, &error);
    ASSERT_NE(session_, nullptr) << error;
  }
  const sim::ImageSourceDevice& DeviceOf(const std::string& image) const {
    for (const sim::ImageSourceImage& i : board_.image_sources.images)
      if (i.name == image)
        for (const sim::ImageSourceDevice& d : board_.image_sources.devices)
          if (d.name == i.device) return d;
    ADD_FAILURE() << "no image " << image;
    return board_.image_sources.devices.front();
  }
  const sim::ImageSourceDevice* Device(const std::string& name) const {
    for (const sim::ImageSourceDevice& d : board_.image_sources.devices)
      if (d.name == name) return &d;
    return nullptr;
  }
  // A volume is trusted by its own descriptor, or else by the parent it was extracted
  // from when a hand-off block or its block protocol names that parent.
  bool VolumeTrusted(const sim::ImageSourceDevice& d) const {
    if (d.descriptor) return d.trusted;
    const bool linked = d.extraction_hob != sim::ExtractionHob::kNone || d.block_parent;
    return linked && !d.parent.empty() && VolumeTrusted(*Device(d.parent));
  }
  // The board's firmware origins: an embedded option ROM, the firmware's load-file path
  // and a trusted volume that was there before ready-to-boot.
  bool FromFirmware(const std::string& image) const {
    const sim::ImageSourceDevice& d = DeviceOf(image);
    switch (d.kind) {
      case sim::ImageSourceKind::kPciOptionRom:
        return d.embedded_rom;
      case sim::ImageSourceKind::kFirmwareLoadFile:
        return true;
      case sim::ImageSourceKind::kFirmwareVolume:
        return !d.after_ready_to_boot && VolumeTrusted(d);
      default:
        return false;
    }
  }
  // Each image's load statuses in the order they were made.
  std::map<std::string, std::vector<sim::ImageLoad>> LoadsByImage() const {
    std::map<std::string, std::vector<sim::ImageLoad>> by;
    for (const sim::ImageLoad& l : session_->image_sources().Loads()) by[l.image].push_back(l);
    return by;
  }
  template <typename T>
  T* Protocol(const std::vector<std::uint8_t>& path, const EFI_GUID& guid) {
    auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<std::uint8_t*>(path.data()));
    EFI_HANDLE handle = nullptr;
    void* iface = nullptr;
    EFI_BOOT_SERVICES* bs = session_->core().BootServices();
    if (EfiError(bs->LocateDevicePath(&guid, &remaining, &handle)) ||
        EfiError(bs->HandleProtocol(handle, &guid, &iface)))
      return nullptr;
    return static_cast<T*>(iface);
  }

  sim::Board board_;
  std::unique_ptr<sim::BootSession> session_;
};

// Before the end of DXE only firmware origins load; every other image is refused and
// listed once for the boot manager. After SMM ready-to-lock the list has been used up and
// each image is decided by its signature against "db" (the build's test signer). A
// trusted volume that appears after ready-to-boot is not trusted any more: its image is
// decided by its signature too.
TEST_F(ImageSourcesBoot, FirmwareOriginsPassOthersWaitForTheEndOfDxeThenTheirSignatureDecides) {
  const sim::BootReport report = session_->Run();
  ASSERT_FALSE(report.halted) << *report.halted;
  const auto loads = LoadsByImage();
  ASSERT_EQ(loads.size(), board_.image_sources.images.size());
  std::size_t deferred = 0, signedSeen = 0, unsignedSeen = 0, firmware = 0, late = 0;
  for (const auto& [image, tries] : loads) {
    SCOPED_TRACE(image);
    if (DeviceOf(image).after_ready_to_boot) {
      ++late;
      ASSERT_EQ(tries.size(), 1u);
      EXPECT_EQ(tries[0].when, "after ready-to-boot");
      EXPECT_EQ(tries[0].status, tries[0].is_signed ? EFI_SUCCESS : EFI_ACCESS_DENIED);
      continue;
    }
    ASSERT_EQ(tries.size(), 2u);
    if (FromFirmware(image)) {
      ++firmware;
      EXPECT_EQ(tries[0].status, EFI_SUCCESS);
      EXPECT_EQ(tries[1].status, EFI_SUCCESS);
      continue;
    }
    ++deferred;
    (tries[1].is_signed ? signedSeen : unsignedSeen)++;
    EXPECT_EQ(tries[0].status, EFI_ACCESS_DENIED);
    EXPECT_EQ(tries[1].status, tries[1].is_signed ? EFI_SUCCESS : EFI_ACCESS_DENIED);
  }
  EXPECT_GT(signedSeen, 0u);
  EXPECT_GT(unsignedSeen, 0u);
  EXPECT_GE(firmware, 5u);  // embedded ROM, load-file path, trusted, extracted, memory-mapped volumes
  EXPECT_GT(late, 0u);
  const std::vector<std::string>& lines = session_->image_sources().ReportLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "after the drivers: " + std::to_string(deferred) + " deferred images listed"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "after SMM ready-to-lock: 0 deferred images listed"), lines.end());

  // Every refusal once armed (the deferrals before the end of DXE are not decisions) is
  // one record with the signature-failed action.
  std::size_t refusals = 0;
  for (const sim::ImageLoad& l : session_->image_sources().Loads())
    refusals += l.when != "after the drivers" && l.status == EFI_ACCESS_DENIED;
  const std::vector<std::string> records = session_->image_sources().ExecutionTableReport();
  ASSERT_EQ(records.size(), refusals + 1);
  EXPECT_EQ(records[0], std::to_string(refusals) + " records");
  for (std::size_t i = 1; i < records.size(); ++i)
    EXPECT_EQ(records[i].rfind("action 1, name \"", 0), 0u) << records[i];
}

// Every allowed non-firmware image is measured; an image on a disk that serves block I/O
// also has its disk measured, by the image's path cut at the hard-drive node, and the
// disk request comes first. A disk with block I/O 2 alone is not measured as a disk.
TEST_F(ImageSourcesBoot, AllowedImagesAreMeasuredAndBlockIoDisksAtTheirFirstHardDriveNode) {
  session_->Run();
  const auto& requests = session_->image_policy().Requests();
  std::size_t next = 0, measured = 0;
  for (const sim::ImageLoad& load : session_->image_sources().Loads()) {
    if (load.when == "after the drivers" || FromFirmware(load.image) || load.status != EFI_SUCCESS) continue;
    SCOPED_TRACE(load.image);
    const std::vector<std::uint8_t> path = session_->image_sources().PathOf(load.image);
    const sim::ImageSourceDevice& device = DeviceOf(load.image);
    if (device.kind == sim::ImageSourceKind::kBlockMedia && device.block_io) {
      // The disk's path: the nodes before the hard-drive node (type 4, subtype 1).
      std::size_t at = 0;
      while (!(path[at] == 4 && path[at + 1] == 1)) at += path[at + 2] | path[at + 3] << 8;
      std::vector<std::uint8_t> disk(path.begin(), path.begin() + at);
      disk.insert(disk.end(), {0x7F, 0xFF, 4, 0});
      ASSERT_LT(next, requests.size());
      EXPECT_TRUE(requests[next].disk);
      EXPECT_EQ(requests[next].path, disk);
      ++next;
    }
    ASSERT_LT(next, requests.size());
    EXPECT_FALSE(requests[next].disk);
    EXPECT_EQ(requests[next].path, path);
    ++next;
    ++measured;
  }
  EXPECT_EQ(next, requests.size());  // nothing else measured: not the firmware images
  EXPECT_GE(measured, 4u);
}

// The devices' own services: the PCI function reports the embedded-ROM attribute as the
// board says, and the network's load-file service hands out the image's bytes in the
// two-call form.
TEST_F(ImageSourcesBoot, TheDevicesServeTheirAttributesAndFiles) {
  for (const char* image : {"GraphicsRom", "AddInRom"}) {
    SCOPED_TRACE(image);
    auto* io = Protocol<EFI_PCI_IO_PROTOCOL>(session_->image_sources().PathOf(image), kPciIoProtocolGuid);
    ASSERT_NE(io, nullptr);
    UINT64 attributes = 0x1234;
    EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &attributes), EFI_SUCCESS);
    EXPECT_EQ(attributes, DeviceOf(image).embedded_rom ? EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM : 0u);
    EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, 0x4, nullptr), EFI_UNSUPPORTED);
    EXPECT_GT(io->RomSize, 0u);
  }

  const std::vector<std::uint8_t> path = session_->image_sources().PathOf("NetBoot");
  auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<std::uint8_t*>(path.data()));
  EFI_HANDLE handle = nullptr;
  void* iface = nullptr;
  EFI_BOOT_SERVICES* bs = session_->core().BootServices();
  ASSERT_EQ(bs->LocateDevicePath(&kLoadFileProtocolGuid, &remaining, &handle), EFI_SUCCESS);
  ASSERT_EQ(bs->HandleProtocol(handle, &kLoadFileProtocolGuid, &iface), EFI_SUCCESS);
  using LoadFileFn =
      EFI_STATUS(EFIAPI*)(EFI_LOAD_FILE_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN, UINTN*, VOID*);
  auto* loadFile = static_cast<EFI_LOAD_FILE_PROTOCOL*>(iface);
  auto fn = reinterpret_cast<LoadFileFn>(loadFile->LoadFile);
  UINTN size = 0;
  ASSERT_EQ(fn(loadFile, remaining, 1, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<std::uint8_t> bytes(size);
  ASSERT_EQ(fn(loadFile, remaining, 1, &size, bytes.data()), EFI_SUCCESS);
  std::vector<std::uint8_t> file;
  ASSERT_TRUE(session_->core().ImageReader()(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), &file));
  EXPECT_EQ(bytes, file);
  EXPECT_TRUE(sim::PeImageIsSigned(file));
  const std::uint8_t otherFile[] = {4, 4, 8, 0, 'x', 0, 0, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(fn(loadFile, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(otherFile), 1, &size, nullptr),
            EFI_NOT_FOUND);
}

// A volume's block protocol gives the address where the volume lies, its write is
// refused; its volume protocol reads an image's PE32 section out of it; the descriptor
// table handed over for the volumes names that address with the board's trusted bit, and
// ImageAuthPolicy published it as a configuration table.
TEST_F(ImageSourcesBoot, TheVolumesServeTheirBlocksAndFilesAndAreDescribedByTheirAddresses) {
  ASSERT_TRUE(session_->Dispatch());
  const std::uint8_t* table =
      static_cast<const std::uint8_t*>(session_->core().ConfigurationTable(kFvDescriptorTableGuid));
  ASSERT_NE(table, nullptr);
  std::uint16_t tableLength = 0;
  std::uint32_t kept = 0, stride = 0;
  std::memcpy(&tableLength, table + 2, 2);
  std::memcpy(&kept, table + 28, 4);
  std::memcpy(&stride, table + 32, 4);
  ASSERT_GE(kept, 40u);
  ASSERT_GE(stride, kept + 8);
  std::vector<std::uint8_t> sample;
  {
    std::ifstream in(BuildDir() + "/efi/samples/SampleDriver.efi", std::ios::binary);
    sample.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(sample.size(), 512u);
  int volumes = 0;
  for (const char* image : {"FvTool", "FvApp", "MappedTool"}) {
    SCOPED_TRACE(image);
    const std::vector<std::uint8_t> path = session_->image_sources().PathOf(image);
    auto* block = Protocol<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL>(path, kFirmwareVolumeBlock2ProtocolGuid);
    auto* volume = Protocol<sim::EFI_FIRMWARE_VOLUME2_PROTOCOL>(path, kFirmwareVolume2ProtocolGuid);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(volume, nullptr);
    UINT64 base = 0;
    ASSERT_EQ(block->GetPhysicalAddress(block, &base), EFI_SUCCESS);
    std::uint32_t signature = 0;
    std::memcpy(&signature, reinterpret_cast<const void*>(base + 40), 4);
    EXPECT_EQ(signature, 0x4856465Fu);  // "_FVH"
    using WriteFn = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*, UINT64, UINTN, UINTN*, UINT8*);
    UINTN bytes = 1;
    UINT8 byte = 0;
    EXPECT_EQ(reinterpret_cast<WriteFn>(block->Write)(block, 0, 0, &bytes, &byte), EFI_ACCESS_DENIED);

    EFI_GUID file{};
    for (const sim::ImageSourceImage& i : board_.image_sources.images)
      if (i.name == image) file = i.file_guid;
    VOID* buffer = nullptr;
    UINTN size = 0;
    UINT32 authentication = 1;
    ASSERT_EQ(volume->ReadSection(volume, &file, sim::kSectionPe32, 0, &buffer, &size, &authentication), EFI_SUCCESS);
    EXPECT_EQ(std::vector<std::uint8_t>(static_cast<UINT8*>(buffer), static_cast<UINT8*>(buffer) + size), sample);
    EXPECT_EQ(session_->core().BootServices()->FreePool(buffer), EFI_SUCCESS);
    buffer = nullptr;
    EXPECT_EQ(volume->ReadSection(volume, &file, sim::kSectionPe32, 1, &buffer, &size, &authentication), EFI_NOT_FOUND);

    // The file list holds this image's file, whose data ReadFile hands out whole or cut.
    std::uint64_t key = 0;
    std::size_t files = 0, dataSize = 0;
    for (;;) {
      UINT8 type = 0;
      EFI_GUID listed{};
      UINT32 attributes = 0;
      UINTN listedSize = 0;
      if (volume->GetNextFile(volume, &key, &type, &listed, &attributes, &listedSize) != EFI_SUCCESS) break;
      ++files;
      if (listed == file) dataSize = listedSize;
    }
    EXPECT_EQ(files, key);
    ASSERT_GT(dataSize, sample.size());  // the PE32 section and its header at least
    UINT8 found = 0;
    UINT32 fileAttributes = 0;
    UINTN fileSize = 0;
    EXPECT_EQ(volume->ReadFile(volume, &file, nullptr, &fileSize, &found, &fileAttributes, &authentication),
              EFI_SUCCESS);
    EXPECT_EQ(fileSize, dataSize);
    std::vector<std::uint8_t> part(16);
    VOID* partBuffer = part.data();
    fileSize = part.size();
    EXPECT_EQ(volume->ReadFile(volume, &file, &partBuffer, &fileSize, &found, &fileAttributes, &authentication),
              EFI_WARN_BUFFER_TOO_SMALL);
    EXPECT_EQ(fileSize, dataSize);
    UINT32 blockAttributes = 0;
    UINT64 volumeAttributes = 0;
    using GetAttributesFn = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL*, UINT32*);
    ASSERT_EQ(reinterpret_cast<GetAttributesFn>(block->GetAttributes)(block, &blockAttributes), EFI_SUCCESS);
    ASSERT_EQ(volume->GetVolumeAttributes(volume, &volumeAttributes), EFI_SUCCESS);
    EXPECT_EQ(volumeAttributes, blockAttributes);
    EXPECT_NE(blockAttributes & 0x4, 0u);  // readable

    // The descriptor record of this volume: the same base, the board's trusted bit.
    const sim::ImageSourceDevice& d = DeviceOf(image);
    bool described = false;
    for (std::size_t at = 40; at + stride <= tableLength; at += stride) {
      EFI_GUID name;
      std::memcpy(&name, table + at + 8, sizeof(name));
      if (!(name == d.fv_name)) continue;
      UINT64 recordBase = 0;
      UINT32 attributes = 0;
      std::memcpy(&recordBase, table + at + 8 + 16, 8);
      std::memcpy(&attributes, table + at + 8 + 36, 4);
      EXPECT_EQ(recordBase, base);
      EXPECT_EQ((attributes & 0x200) != 0, d.trusted);
      described = true;
    }
    EXPECT_TRUE(described);
    ++volumes;
  }
  EXPECT_EQ(volumes, 3);
}

// The report's reader of the execution table stays inside the table's memory and says
// where a record stops making sense.
TEST(ExecutionTableText, RecordsAreReadWithinTheTable) {
  auto table = [](std::uint64_t count, std::initializer_list<std::vector<std::uint8_t>> records) {
    std::vector<std::uint8_t> t(8);
    std::memcpy(t.data(), &count, 8);
    for (const auto& r : records) t.insert(t.end(), r.begin(), r.end());
    return t;
  };
  // `size` is what the record claims, `length` how many bytes it has (0: as claimed).
  auto record = [](std::uint32_t action, std::uint32_t size, const std::u16string& name, std::size_t length = 0) {
    std::vector<std::uint8_t> r(8);
    std::memcpy(r.data(), &action, 4);
    std::memcpy(r.data() + 4, &size, 4);
    for (char16_t c : name) r.insert(r.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
    r.resize(length != 0 ? length : size, 0);
    return r;
  };
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {table(2, {record(1, 16, u"ab"), record(13, 12, u"c")}),
       {"2 records", "action 1, name \"ab\"", "action 13, name \"c\""}},
      {table(0, {}), {"0 records"}},
      {{1, 2, 3}, {"table shorter than its record count"}},
      {table(3, {record(1, 16, u"ab")}),
       {"3 records", "action 1, name \"ab\"", "record 1 lies past the table's memory"}},
      {table(1, {record(1, 64, u"ab", 16)}), {"1 records", "record 0 has size 64, which does not fit"}},
      {table(1, {record(1, 12, u"abcd")}), {"1 records", "record 0 has a name without its terminator"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::ExecutionTableLines(c.bytes), c.lines);
}

// The parser names what is wrong in a board's image sources.
TEST(ImageSourcesBoard, TheParserNamesTheFaultyField) {
  struct Case {
    const char* patch;
    const char* names;
  };
  const Case cases[] = {
      {R"({"devices": [{"name": "d", "kind": "floppy", "pci": {"device": 1, "function": 0}}]})", "unknown kind"},
      {R"({"devices": [{"name": "d", "kind": "network", "pci": {"device": 1, "function": 0}, "mac": "00 11"}]})",
       "must be six bytes"},
      {R"({"devices": [{"name": "d", "kind": "network", "pci": {"device": 1, "function": 0}, "mac": "00 11 22 33 44 55",
           "removable": true}]})",
       "not a field of a network device"},
      {R"({"devices": [{"name": "d", "kind": "firmware_load_file"}, {"name": "d", "kind": "firmware_load_file"}]})",
       "a second device named"},
      {R"({"devices": [], "images": [{"name": "i", "device": "nowhere", "file": "x.efi"}]})", "no device \"nowhere\""},
      {R"({"devices": [{"name": "d", "kind": "firmware_load_file"}],
           "images": [{"name": "i", "device": "d", "file": "x.efi"}]})",
       "file_guid"},
      {R"({"devices": [{"name": "d", "kind": "block_media", "pci": {"device": 1, "function": 0}, "removable": true,
           "protocols": []}]})",
       "names no protocol"},
      {R"({"devices": [{"name": "v", "kind": "firmware_volume", "fv_name": "5B6A1F2E-8C3D-4A7B-9E10-2F4D6C8A0B11",
           "path_form": "flash"}]})",
       "unknown form"},
      {R"({"devices": [{"name": "v", "kind": "firmware_volume", "fv_name": "5B6A1F2E-8C3D-4A7B-9E10-2F4D6C8A0B11",
           "parent": "w", "extraction_hob": "fv3"}]})",
       "no firmware volume \"w\" before this one"},
      {R"({"devices": [{"name": "v", "kind": "firmware_volume", "fv_name": "5B6A1F2E-8C3D-4A7B-9E10-2F4D6C8A0B11",
           "descriptor": false, "trusted": true}]})",
       "without a descriptor"},
      {R"({"devices": [{"name": "v", "kind": "firmware_volume", "fv_name": "5B6A1F2E-8C3D-4A7B-9E10-2F4D6C8A0B11",
           "extraction_hob": "fv2"}]})",
       "names its parent"},
  };
  for (const Case& c : cases) {
    const std::string board = R"({"name": "b", "image_sources": )" + std::string(c.patch) + "}";
    std::string error;
    EXPECT_FALSE(sim::ParseBoard(board, "test", &error).has_value()) << c.patch;
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    EXPECT_NE(error.find("image_sources"), std::string::npos) << error;
  }
}

}  // namespace
