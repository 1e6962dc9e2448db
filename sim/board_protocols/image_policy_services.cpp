/*
 * Implements the load-source veto and the image measurement services against a single live
 * ImagePolicyServices. The constructor claims the file-level pointer and fills both protocol
 * tables, and Install puts both protocols on one handle. The static service functions find the
 * instance through that pointer. Device paths are handled as raw bytes by PathBytes, so a veto
 * matches only a byte-identical path. Each service first lets ServiceFailures inject a failure,
 * and only then checks for a live instance.
 */
#include "sim/board_protocols/image_policy_services.h"

#include <cstdio>
#include <cstdlib>

#include "sim/core/device_path_walk.h"
#include "sim/cost/service_failures.h"

namespace sim {

namespace {

ImagePolicyServices* gCurrent = nullptr;

// The path's nodes up to and including its end node, as given; empty for a null or
// malformed path.
std::vector<std::uint8_t> PathBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  std::uint64_t body = 0;
  // DevicePathBodySize yields the bytes before the end node. If the walk fails, the result is an
  // empty vector, and an empty vector never matches a veto.
  if (path == nullptr || !DevicePathBodySize(path, &body)) return {};
  // The end node is kept as given, its length field included, so a caller that hands
  // over a path ending in a node of any other length is seen doing it.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(path);
  // The body size plus the 4-byte node header: a 24-byte body gives 28 bytes.
  return std::vector<std::uint8_t>(bytes, bytes + body + sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

}  // namespace

ImagePolicyServices::ImagePolicyServices() {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "sim: a second image policy services instance while one is alive\n");
    std::abort();
  }
  gCurrent = this;
  veto_.CheckDevicePath = CheckDevicePath;
  measure_.MeasurePeImage = MeasurePeImage;
  measure_.MeasureDisk = MeasureDisk;
}

ImagePolicyServices::~ImagePolicyServices() { gCurrent = nullptr; }

EFI_HANDLE ImagePolicyServices::Install(DxeCore& core) {
  EFI_HANDLE handle = core.InstallProtocol(nullptr, kLoadSourceVetoProtocolGuid, &veto_);
  // The measurement protocol joins the handle only when the veto install returned one. The handle
  // returned to the caller is the veto's.
  if (handle != nullptr) core.InstallProtocol(handle, kImageMeasureProtocolGuid, &measure_);
  return handle;
}

EFI_STATUS EFIAPI ImagePolicyServices::CheckDevicePath(LoadSourceVetoProtocol*, const EFI_DEVICE_PATH_PROTOCOL* path,
                                                       UINT32* result) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("LoadSourceVeto.CheckDevicePath", __builtin_return_address(0), &failed))
    return failed;
  if (gCurrent == nullptr || result == nullptr) return EFI_INVALID_PARAMETER;
  // Counted before the path is read, so calls with a null or malformed path still show in
  // VetoChecks.
  ++gCurrent->veto_checks_;
  const std::vector<std::uint8_t> bytes = PathBytes(path);
  *result = 0;
  for (const auto& vetoed : gCurrent->vetoed_)
    if (!bytes.empty() && bytes == vetoed) *result = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImagePolicyServices::MeasurePeImage(UINTN, const VOID*, UINTN size, UINT64 linkAddress,
                                                      UINT16 imageType, UINTN, const EFI_DEVICE_PATH_PROTOCOL* path) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("Measurement.MeasurePeImage", __builtin_return_address(0), &failed))
    return failed;
  // With no live instance, the measurement calls return EFI_NOT_READY, whereas the veto returns
  // EFI_INVALID_PARAMETER.
  if (gCurrent == nullptr) return EFI_NOT_READY;
  gCurrent->requests_.push_back(MeasureRequest{false, PathBytes(path), size, linkAddress, imageType});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImagePolicyServices::MeasureDisk(const EFI_DEVICE_PATH_PROTOCOL* path) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("Measurement.MeasureDisk", __builtin_return_address(0), &failed))
    return failed;
  if (gCurrent == nullptr) return EFI_NOT_READY;
  // A disk request carries no size, link address or type, so those fields are recorded as zero.
  gCurrent->requests_.push_back(MeasureRequest{true, PathBytes(path), 0, 0, 0});
  return EFI_SUCCESS;
}

}  // namespace sim
