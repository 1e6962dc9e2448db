// The firmware's report-status-code router: EFI_STATUS_CODE_PROTOCOL for reporting and
// EFI_RSC_HANDLER_PROTOCOL through which listeners register, each called at the TPL it
// registered with. One router lives at a time; the EFIAPI entries reach it through
// Current(). Every reported code is kept for the boot report.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core/dxe_core.h"
#include "support/uefi/status_code.h"

namespace sim {

struct ReportedStatusCode {
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  std::size_t listeners;  // how many were called
};

class StatusCodeRouter {
 public:
  explicit StatusCodeRouter(DxeCore& core);  // installs both protocols on one handle
  ~StatusCodeRouter();
  StatusCodeRouter(const StatusCodeRouter&) = delete;
  StatusCodeRouter& operator=(const StatusCodeRouter&) = delete;

  static StatusCodeRouter* Current();

  // Calls every registered listener in registration order at its TPL.
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value);
  std::size_t ListenerCount() const { return listeners_.size(); }
  const std::vector<ReportedStatusCode>& Reported() const { return reported_; }

 private:
  struct Listener {
    EFI_RSC_HANDLER_CALLBACK callback;
    EFI_TPL tpl;
  };
  static EFI_STATUS EFIAPI RegisterEntry(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl);
  static EFI_STATUS EFIAPI UnregisterEntry(EFI_RSC_HANDLER_CALLBACK callback);
  static EFI_STATUS EFIAPI ReportEntry(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                       const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data);

  DxeCore& core_;
  EFI_RSC_HANDLER_PROTOCOL rsc_{};
  EFI_STATUS_CODE_PROTOCOL status_code_{};
  std::vector<Listener> listeners_;
  std::vector<ReportedStatusCode> reported_;
};

}  // namespace sim
