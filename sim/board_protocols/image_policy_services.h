// The platform's load-source veto and image measurement protocols as the simulator
// provides them. The veto refuses the device paths the board lists (Result 1) and lets
// every other path through (Result 0); the measurement service records every request it
// gets. Neither function receives an instance it could rely on (MeasurePeImage and
// MeasureDisk get none), so they reach the single live instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"
#include "support/uefi/image_policy_protocols.h"

namespace sim {

struct MeasureRequest {
  bool disk = false;               // MeasureDisk; else MeasurePeImage
  std::vector<std::uint8_t> path;  // the device path as passed, end node included; empty for null
  std::uint64_t image_size = 0;
  std::uint64_t link_address = 0;
  std::uint16_t image_type = 0;
};

class ImagePolicyServices {
 public:
  ImagePolicyServices();
  ~ImagePolicyServices();
  ImagePolicyServices(const ImagePolicyServices&) = delete;
  ImagePolicyServices& operator=(const ImagePolicyServices&) = delete;

  // Installs both protocols on a new handle of the core.
  EFI_HANDLE Install(DxeCore& core);
  // Images whose device path is exactly this one (end node included) are vetoed.
  void Veto(std::vector<std::uint8_t> path) { vetoed_.push_back(std::move(path)); }
  const std::vector<MeasureRequest>& Requests() const { return requests_; }
  std::size_t VetoChecks() const { return veto_checks_; }

 private:
  static EFI_STATUS EFIAPI CheckDevicePath(LoadSourceVetoProtocol* This, const EFI_DEVICE_PATH_PROTOCOL* path,
                                           UINT32* result);
  static EFI_STATUS EFIAPI MeasurePeImage(UINTN reserved, const VOID* buffer, UINTN size, UINT64 linkAddress,
                                          UINT16 imageType, UINTN zero, const EFI_DEVICE_PATH_PROTOCOL* path);
  static EFI_STATUS EFIAPI MeasureDisk(const EFI_DEVICE_PATH_PROTOCOL* path);

  LoadSourceVetoProtocol veto_{};
  ImageMeasureProtocol measure_{};
  std::vector<std::vector<std::uint8_t>> vetoed_;
  std::vector<MeasureRequest> requests_;
  std::size_t veto_checks_ = 0;
};

}  // namespace sim
