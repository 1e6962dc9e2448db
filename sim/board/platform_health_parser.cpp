/*
 * Reads the board file's "platform_health" object into a PlatformHealthDescription.
 * ParsePlatformHealth checks the object's keys, maps the tpm string to BoardTpm, and hands the
 * "adapters" and "firmware_images" lists to the two helpers, which append to the description's
 * vectors. Any bad value throws through Fail with the path of the offending field.
 */
#include "sim/board/platform_health_parser.h"

#include "sim/board/sparse_bytes.h"

namespace sim {

using namespace board_json;

namespace {

void ParseAdapters(const Json& value, const std::string& path, PlatformHealthDescription* health) {
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Fields f(list[i], Element(path, i), {"device_path", "blocks"});
    HealthAdapter a;
    // When device_path is absent the vector stays empty, which the description treats as a handle
    // without a device path.
    if (const Json* p = f.Optional("device_path")) a.device_path = ReadHexBytes(*p, f.PathOf("device_path"));
    const std::string blocksPath = f.PathOf("blocks");
    const Json::array_t& blocks = ReadArray(f.Required("blocks"), blocksPath);
    for (std::size_t j = 0; j < blocks.size(); ++j) {
      const Fields b(blocks[j], Element(blocksPath, j), {"type", "size", "data"});
      AdapterInformationBlock block;
      block.type = ReadGuid(b.Required("type"), b.PathOf("type"));
      // The block is zero-filled to the given size, at most 0xFFFF bytes, and then any sparse data
      // runs are written over it, so unwritten bytes stay zero.
      const std::uint64_t size = ReadUnsigned(b.Required("size"), b.PathOf("size"), 0xFFFF);
      block.bytes.assign(size, 0);
      if (const Json* d = b.Optional("data")) ApplySparse(ReadSparse(*d, b.PathOf("data"), size), block.bytes);
      // Types only have to be unique within one adapter; two adapters may each carry a block of
      // the same type.
      for (const AdapterInformationBlock& other : a.blocks)
        if (other.type == block.type) Fail(b.path(), "duplicates an earlier block of the same type");
      a.blocks.push_back(std::move(block));
    }
    health->adapters.push_back(std::move(a));
  }
}

void ParseFirmwareImages(const Json& value, const std::string& path, PlatformHealthDescription* health) {
  const Json::array_t& list = ReadArray(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Fields f(list[i], Element(path, i), {"image_type", "descriptors"});
    FirmwareImage image;
    image.image_type = ReadGuid(f.Required("image_type"), f.PathOf("image_type"));
    // When "descriptors" is absent it defaults to 1, and a given value may not exceed 255.
    image.descriptors = static_cast<std::uint32_t>(OptionalUnsigned(f, "descriptors", 1, 255));
    health->firmware_images.push_back(image);
  }
}

}  // namespace

void ParsePlatformHealth(const Json& value, const std::string& path, PlatformHealthDescription* health) {
  const Fields f(value, path, {"tpm", "os_loader_start_ns", "adapters", "firmware_images"});
  // When "tpm" is absent the description keeps its initial value, which is kTpm2.
  if (const Json* t = f.Optional("tpm")) {
    const std::string text = ReadString(*t, f.PathOf("tpm"));
    if (text == "none")
      health->tpm = BoardTpm::kNone;
    else if (text == "tpm2")
      health->tpm = BoardTpm::kTpm2;
    else if (text == "tpm12")
      health->tpm = BoardTpm::kTpm12;
    else
      Fail(f.PathOf("tpm"), "must be \"none\", \"tpm2\" or \"tpm12\"");
  }
  // When this key is absent the optional stays empty, and the description then falls back to the
  // virtual time of the loader start.
  if (const Json* t = f.Optional("os_loader_start_ns"))
    health->os_loader_start_ns = ReadUnsigned(*t, f.PathOf("os_loader_start_ns"));
  // The adapters and images are appended to whatever the description already holds.
  if (const Json* a = f.Optional("adapters")) ParseAdapters(*a, f.PathOf("adapters"), health);
  if (const Json* i = f.Optional("firmware_images")) ParseFirmwareImages(*i, f.PathOf("firmware_images"), health);
}

}  // namespace sim
