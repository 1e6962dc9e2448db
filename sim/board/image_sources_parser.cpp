/*
 * Turns the board file's "image_sources" JSON object into an ImageSourcesDescription and reports
 * each bad field through Fail with its JSON path. ParseImageSources reads db_files, then devices,
 * then images. Each device is parsed against only the devices accepted before it, so a volume's
 * parent or follows target must come earlier in the list. Each image is checked against the
 * finished device list. Fields closes every object to its allowed keys, and ParseDevice also
 * rejects any field that belongs to a different kind, using kKinds and kOwnFields.
 */
#include "sim/board/image_sources_parser.h"

#include <string_view>

namespace sim {

using namespace board_json;

namespace {

// A device kind's JSON spelling and the kind-specific fields it accepts; any field in kOwnFields
// that is absent from `own` is rejected for this kind.
struct KindName {
  ImageSourceKind kind;
  std::string_view name;
  std::initializer_list<std::string_view> own;  // fields only this kind takes
};

const KindName kKinds[] = {
    {ImageSourceKind::kPciOptionRom, "pci_option_rom", {"embedded_rom"}},
    {ImageSourceKind::kBlockMedia, "block_media", {"removable", "protocols", "usb_port", "partition"}},
    {ImageSourceKind::kNetwork, "network", {"mac"}},
    {ImageSourceKind::kFirmwareLoadFile, "firmware_load_file", {}},
    {ImageSourceKind::kFirmwareVolume,
     "firmware_volume",
     {"fv_name", "path_form", "descriptor", "trusted", "parent", "extraction_hob", "block_parent", "install", "follows",
      "gap_pages"}},
};

// The union of all kinds' own fields. A new kind-specific field belongs here, in its kind's `own`
// list and in ParseDevice's allowed keys. Left out of this list it is accepted for every kind;
// left out of the allowed keys it fails as unknown.
constexpr std::string_view kOwnFields[] = {
    "embedded_rom", "removable", "protocols", "usb_port",       "partition",    "mac",     "fv_name", "path_form",
    "descriptor",   "trusted",   "parent",    "extraction_hob", "block_parent", "install", "follows", "gap_pages"};

// `earlier` holds only the devices before this one, which keeps parent and follows references from
// forming cycles.
void ParseVolume(const Fields& f, const std::vector<ImageSourceDevice>& earlier, ImageSourceDevice* d) {
  d->fv_name = ReadGuid(f.Required("fv_name"), f.PathOf("fv_name"));
  if (const Json* v = f.Optional("path_form")) {
    const std::string form = ReadString(*v, f.PathOf("path_form"));
    if (form == "fv_node")
      d->path_form = VolumePathForm::kFvNode;
    else if (form == "memory_mapped")
      d->path_form = VolumePathForm::kMemoryMapped;
    else
      Fail(f.PathOf("path_form"), "unknown form \"" + form + "\" (known: fv_node, memory_mapped)");
  }
  // descriptor is read before trusted, so any trusted value, even false, on a volume with
  // "descriptor": false fails.
  if (const Json* v = f.Optional("descriptor")) d->descriptor = ReadBool(*v, f.PathOf("descriptor"));
  if (const Json* v = f.Optional("trusted")) {
    d->trusted = ReadBool(*v, f.PathOf("trusted"));
    if (!d->descriptor) Fail(f.PathOf("trusted"), "a volume without a descriptor has no trusted attribute");
  }
  // The parent must be an earlier firmware volume. A later volume, a device of another kind, or
  // the volume itself is not found.
  if (const Json* v = f.Optional("parent")) {
    d->parent = ReadString(*v, f.PathOf("parent"));
    bool found = false;
    for (const ImageSourceDevice& e : earlier)
      found = found || (e.name == d->parent && e.kind == ImageSourceKind::kFirmwareVolume);
    if (!found) Fail(f.PathOf("parent"), "no firmware volume \"" + d->parent + "\" before this one");
  }
  if (const Json* v = f.Optional("extraction_hob")) {
    const std::string hob = ReadString(*v, f.PathOf("extraction_hob"));
    if (hob == "fv2")
      d->extraction_hob = ExtractionHob::kFv2;
    else if (hob == "fv3")
      d->extraction_hob = ExtractionHob::kFv3;
    else if (hob != "none")
      Fail(f.PathOf("extraction_hob"), "unknown hand-off block \"" + hob + "\" (known: fv2, fv3, none)");
  }
  if (const Json* v = f.Optional("block_parent")) d->block_parent = ReadBool(*v, f.PathOf("block_parent"));
  // Checked after both fields are read: a fv2 or fv3 hand-off block, or block_parent true, needs a
  // parent, while "none" or false passes without one.
  if ((d->extraction_hob != ExtractionHob::kNone || d->block_parent) && d->parent.empty())
    Fail(f.path(), "an extracted volume names its parent");
  // Only a volume that follows nothing can be followed, so chains are one step long: if B follows
  // A, then C may follow A but not B.
  if (const Json* v = f.Optional("follows")) {
    d->follows = ReadString(*v, f.PathOf("follows"));
    bool found = false;
    for (const ImageSourceDevice& e : earlier)
      found = found || (e.name == d->follows && e.kind == ImageSourceKind::kFirmwareVolume && e.follows.empty());
    if (!found)
      Fail(f.PathOf("follows"), "no firmware volume \"" + d->follows + "\" before this one that follows no other");
  }
  // Defaults to 0 and is capped at 0x10000 pages; an explicit 0 without follows is accepted.
  d->gap_pages = static_cast<std::uint32_t>(OptionalUnsigned(f, "gap_pages", 0, 0x10000));
  if (d->gap_pages != 0 && d->follows.empty())
    Fail(f.PathOf("gap_pages"), "only a volume that follows another has a gap");
  if (const Json* v = f.Optional("install")) {
    const std::string when = ReadString(*v, f.PathOf("install"));
    if (when == "after_ready_to_boot")
      d->after_ready_to_boot = true;
    else if (when != "start")
      Fail(f.PathOf("install"), "unknown time \"" + when + "\" (known: start, after_ready_to_boot)");
  }
}

// Builds the comma-separated list of kinds while scanning, so an unknown kind's error names all of
// them in kKinds order.
const KindName& ReadKind(const Json& value, const std::string& path) {
  const std::string name = ReadString(value, path);
  std::string known;
  for (const KindName& k : kKinds) {
    if (k.name == name) return k;
    known += (known.empty() ? "" : ", ") + std::string(k.name);
  }
  Fail(path, "unknown kind \"" + name + "\" (known: " + known + ")");
}

// The allowed keys are the union over all kinds, so a field of another kind gets past Fields and
// is then rejected by the kOwnFields loop with a message that names this device's kind.
void ParseDevice(const Json& value, const std::string& path, const std::vector<ImageSourceDevice>& earlier,
                 ImageSourceDevice* d) {
  const Fields f(value, path,
                 {"name", "kind", "pci", "embedded_rom", "removable", "protocols", "usb_port", "partition", "mac",
                  "fv_name", "path_form", "descriptor", "trusted", "parent", "extraction_hob", "block_parent",
                  "install", "follows", "gap_pages"});
  d->name = ReadString(f.Required("name"), f.PathOf("name"));
  if (d->name.empty()) Fail(f.PathOf("name"), "must not be empty");
  const KindName& kind = ReadKind(f.Required("kind"), f.PathOf("kind"));
  d->kind = kind.kind;
  for (std::string_view key : kOwnFields) {
    bool own = false;
    for (std::string_view k : kind.own) own = own || k == key;
    if (!own && f.Optional(key) != nullptr)
      Fail(f.PathOf(key), "not a field of a " + std::string(kind.name) + " device");
  }
  // Firmware load-file and volume devices have no PCI location and reject "pci"; every other kind
  // requires it, with the device number capped at 31 and the function at 7.
  if (d->kind == ImageSourceKind::kFirmwareLoadFile || d->kind == ImageSourceKind::kFirmwareVolume) {
    if (f.Optional("pci") != nullptr) Fail(f.PathOf("pci"), "not a field of a " + std::string(kind.name) + " device");
  } else {
    const Fields pci(f.Required("pci"), f.PathOf("pci"), {"device", "function", "behind"});
    d->pci_device = static_cast<std::uint8_t>(ReadUnsigned(pci.Required("device"), pci.PathOf("device"), 31));
    d->pci_function = static_cast<std::uint8_t>(ReadUnsigned(pci.Required("function"), pci.PathOf("function"), 7));
    // Without "behind", behind_bridge stays false and both bridge numbers stay 0.
    if (const Json* v = pci.Optional("behind")) {
      const Fields bridge(*v, pci.PathOf("behind"), {"device", "function"});
      d->behind_bridge = true;
      d->bridge_device =
          static_cast<std::uint8_t>(ReadUnsigned(bridge.Required("device"), bridge.PathOf("device"), 31));
      d->bridge_function =
          static_cast<std::uint8_t>(ReadUnsigned(bridge.Required("function"), bridge.PathOf("function"), 7));
    }
  }
  if (const Json* v = f.Optional("embedded_rom")) d->embedded_rom = ReadBool(*v, f.PathOf("embedded_rom"));
  if (d->kind == ImageSourceKind::kBlockMedia) {
    d->removable = ReadBool(f.Required("removable"), f.PathOf("removable"));
    // A protocols list replaces the default of block I/O alone: ["block_io2"] gives block_io2
    // only, an empty list fails, and a repeated name is harmless.
    if (const Json* v = f.Optional("protocols")) {
      d->block_io = d->block_io2 = false;
      const Json::array_t& list = ReadArray(*v, f.PathOf("protocols"));
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string p = ReadString(list[i], Element(f.PathOf("protocols"), i));
        if (p == "block_io")
          d->block_io = true;
        else if (p == "block_io2")
          d->block_io2 = true;
        else
          Fail(Element(f.PathOf("protocols"), i), "unknown protocol \"" + p + "\" (known: block_io, block_io2)");
      }
      if (!d->block_io && !d->block_io2) Fail(f.PathOf("protocols"), "names no protocol");
    }
    // usb_port 0, the default, means no USB node; partition defaults to 1, is capped at 128, and 0
    // is refused below.
    d->usb_port = static_cast<std::uint8_t>(OptionalUnsigned(f, "usb_port", 0, 0xFF));
    d->partition = static_cast<std::uint32_t>(OptionalUnsigned(f, "partition", 1, 128));
    if (d->partition == 0) Fail(f.PathOf("partition"), "partitions count from 1");
  }
  if (d->kind == ImageSourceKind::kFirmwareVolume) ParseVolume(f, earlier, d);
  if (d->kind == ImageSourceKind::kNetwork) {
    d->mac = ReadHexBytes(f.Required("mac"), f.PathOf("mac"));
    if (d->mac.size() != 6) Fail(f.PathOf("mac"), "must be six bytes");
  }
}

// `devices` is the complete device list, so an image may name a device listed after it.
void ParseImage(const Json& value, const std::string& path, const std::vector<ImageSourceDevice>& devices,
                ImageSourceImage* image) {
  const Fields f(value, path, {"name", "device", "file", "path", "file_guid"});
  image->name = ReadString(f.Required("name"), f.PathOf("name"));
  if (image->name.empty()) Fail(f.PathOf("name"), "must not be empty");
  image->device = ReadString(f.Required("device"), f.PathOf("device"));
  const ImageSourceDevice* device = nullptr;
  for (const ImageSourceDevice& d : devices)
    if (d.name == image->device) device = &d;
  if (device == nullptr) Fail(f.PathOf("device"), "no device \"" + image->device + "\" in image_sources.devices");
  image->file = ReadString(f.Required("file"), f.PathOf("file"));
  if (image->file.empty()) Fail(f.PathOf("file"), "must not be empty");
  // Only block-media and network images carry a file path. Without "path" it defaults to a
  // backslash, the image name and ".efi": the name "shell" gives "\shell.efi". Images on other
  // kinds reject "path".
  const bool hasPath = device->kind == ImageSourceKind::kBlockMedia || device->kind == ImageSourceKind::kNetwork;
  if (const Json* v = f.Optional("path")) {
    if (!hasPath) Fail(f.PathOf("path"), "only an image on block media or a network has a file path");
    image->file_path = ReadString(*v, f.PathOf("path"));
    if (image->file_path.empty()) Fail(f.PathOf("path"), "must not be empty");
  } else if (hasPath) {
    image->file_path = "\\" + image->name + ".efi";
  }
  // A PCI option ROM image ends up with neither a file path nor a file GUID.
  if (device->kind == ImageSourceKind::kFirmwareLoadFile || device->kind == ImageSourceKind::kFirmwareVolume)
    image->file_guid = ReadGuid(f.Required("file_guid"), f.PathOf("file_guid"));
  else if (f.Optional("file_guid") != nullptr)
    Fail(f.PathOf("file_guid"),
         "only an image in a firmware volume or of the firmware's load-file service is named by a file GUID");
}

}  // namespace

// Appends to the vectors already in sources and does not replace them.
void ParseImageSources(const Json& value, const std::string& path, ImageSourcesDescription* sources) {
  const Fields f(value, path, {"db_files", "devices", "images"});
  if (const Json* v = f.Optional("db_files")) {
    const Json::array_t& list = ReadArray(*v, f.PathOf("db_files"));
    for (std::size_t i = 0; i < list.size(); ++i)
      sources->db_files.push_back(ReadString(list[i], Element(f.PathOf("db_files"), i)));
  }
  if (const Json* v = f.Optional("devices")) {
    const Json::array_t& list = ReadArray(*v, f.PathOf("devices"));
    for (std::size_t i = 0; i < list.size(); ++i) {
      ImageSourceDevice d;
      ParseDevice(list[i], Element(f.PathOf("devices"), i), sources->devices, &d);
      // Runs after ParseDevice and only against the devices already accepted, so the error points
      // at the second device with the name.
      for (const ImageSourceDevice& other : sources->devices)
        if (other.name == d.name) Fail(Element(f.PathOf("devices"), i), "a second device named \"" + d.name + "\"");
      sources->devices.push_back(std::move(d));
    }
  }
  if (const Json* v = f.Optional("images")) {
    const Json::array_t& list = ReadArray(*v, f.PathOf("images"));
    for (std::size_t i = 0; i < list.size(); ++i) {
      ImageSourceImage image;
      ParseImage(list[i], Element(f.PathOf("images"), i), sources->devices, &image);
      sources->images.push_back(std::move(image));
    }
  }
}

}  // namespace sim
