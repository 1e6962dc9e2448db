// The images a board loads besides its drivers, from the devices its "image_sources"
// describe: the devices installed before the drivers start, the image files read from
// the firmware image directory, "db" enrolled from the board's certificate lists, and the
// loads themselves through the core's LoadImage (file named by its device path only, so
// the core reads it and the security services decide), each load recorded for the boot
// report.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/image_sources_description.h"
#include "sim/core/dxe_core.h"
#include "sim/image_sources/source_device.h"
#include "sim/vars/variable_store.h"

namespace sim {

struct ImageLoad {
  std::string when;    // the boot step that made the load
  std::string image;   // the board's name for it
  std::string origin;  // the device's kind as the board gave it
  bool is_signed = false;
  EFI_STATUS status = EFI_SUCCESS;
};

class ImageSources {
 public:
  ImageSources(DxeCore& core, const ImageSourcesDescription& description, std::string image_dir);
  ImageSources(const ImageSources&) = delete;
  ImageSources& operator=(const ImageSources&) = delete;

  // Before the hand-off blocks are built: reads every image file, writes and places the
  // firmware volumes and adds their blocks to `hobs` (a plain volume block for each
  // volume of its own, the extraction block a volume asks for, and the volume descriptor
  // table). False with *error naming what failed.
  bool Prepare(HobDescription* hobs, std::string* error);
  // Seeds "db", installs the devices present from the start and becomes the core's file
  // reader. False with *error naming a list that cannot be read or stored.
  bool Install(VariableStore& store, std::string* error);
  // After ready-to-boot: installs the volumes that appear only then and loads their images.
  void InstallLate(const std::string& when);

  // LoadImage of every image on an installed device in board order, as a boot manager
  // would; then the number of images the deferred image load protocol lists.
  void LoadAll(const std::string& when);
  // The images listed by the deferred image load protocol now (through its GetImageInfo).
  std::size_t DeferredCount() const;

  const std::vector<ImageLoad>& Loads() const { return loads_; }
  // "when: image from origin, signed|unsigned: STATUS" per load, and after each round
  // "when: N deferred images listed".
  const std::vector<std::string>& ReportLines() const { return lines_; }
  // The image execution information table as the security services left it, read within
  // the allocation it lies in; "none" when there is no table.
  std::vector<std::string> ExecutionTableReport() const;
  // The device path LoadImage is given for the image the board names `name`; empty when none.
  std::vector<std::uint8_t> PathOf(const std::string& name) const;

 private:
  struct Placed {
    const ImageSourceImage* image;
    SourceDevice* device;
    std::vector<std::uint8_t> bytes;
    devpath::Bytes path;
    bool is_signed;
    bool late;  // on a device installed after ready-to-boot
  };
  void Load(Placed& p, const std::string& when);
  void InstallDevice(std::size_t index);
  bool ReadFile(const EFI_DEVICE_PATH_PROTOCOL* path, std::vector<std::uint8_t>* bytes) const;

  DxeCore& core_;
  const ImageSourcesDescription& description_;
  std::string image_dir_;
  std::vector<std::unique_ptr<SourceDevice>> devices_;
  std::vector<Placed> placed_;
  std::vector<ImageLoad> loads_;
  std::vector<std::string> lines_;
  EFI_HANDLE boot_manager_ = nullptr;
  bool late_installed_ = false;
};

// True when the PE32+ file carries a certificate table (an Authenticode signature).
bool PeImageIsSigned(const std::vector<std::uint8_t>& file);

}  // namespace sim
