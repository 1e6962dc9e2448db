/*
 * Routes reported status codes to registered listeners. The constructor installs the report and
 * register protocols on one handle and stores itself in gCurrent, through which the static EFIAPI
 * entries reach it. Report calls each listener at its TPL and keeps a record of the code. Only one
 * router may be alive, since all entries share gCurrent.
 */
#include "sim/status_code/status_code_router.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "sim/core/image_call.h"
#include "sim/cost/service_failures.h"

namespace sim {

namespace {
StatusCodeRouter* gCurrent = nullptr;
}  // namespace

StatusCodeRouter::StatusCodeRouter(DxeCore& core) : core_(core) {
  // A second router would repoint gCurrent under the first one's entries, so construction aborts
  // instead.
  if (gCurrent != nullptr) {
    std::cerr << "StatusCodeRouter: a second live instance\n";
    std::abort();
  }
  gCurrent = this;
  rsc_.Register = RegisterEntry;
  rsc_.Unregister = UnregisterEntry;
  status_code_.ReportStatusCode = ReportEntry;
  EFI_HANDLE handle = core_.InstallProtocol(nullptr, kRscHandlerProtocolGuid, &rsc_);
  // Installing on the handle the first call returned puts both protocols on one handle.
  core_.InstallProtocol(handle, kStatusCodeRuntimeProtocolGuid, &status_code_);
}

StatusCodeRouter::~StatusCodeRouter() { gCurrent = nullptr; }

StatusCodeRouter* StatusCodeRouter::Current() { return gCurrent; }

EFI_STATUS StatusCodeRouter::Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) {
  ReportedStatusCode record{type, value, 0};
  // A listener may unregister itself (or another) while the code is handed round.
  const std::vector<Listener> snapshot = listeners_;
  EFI_BOOT_SERVICES* bs = core_.BootServices();
  for (const Listener& l : snapshot) {
    // A listener removed by an earlier callback during this report is skipped, matched by callback
    // pointer.
    const bool still =
        std::any_of(listeners_.begin(), listeners_.end(), [&](const Listener& x) { return x.callback == l.callback; });
    if (!still) continue;
    // Each listener runs at its registered TPL, restored afterwards.
    const EFI_TPL old = bs->RaiseTPL(l.tpl);
    // A listener's answer is its own business.
    (void)CallImageNamed("status-code listener", l.callback, type, value, 0, nullptr, nullptr);
    bs->RestoreTPL(old);
    ++record.listeners;
  }
  // The code is recorded even with no listeners, with a count of 0.
  reported_.push_back(record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StatusCodeRouter::RegisterEntry(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl) {
  ServiceScope service;
  // An injected failure for this service name and call site returns its status before any check
  // runs.
  if (EFI_STATUS failed; ServiceFailures::Fail("StatusCode.Register", __builtin_return_address(0), &failed))
    return failed;
  if (callback == nullptr) return EFI_INVALID_PARAMETER;
  auto& l = gCurrent->listeners_;
  // Callbacks are unique: registering one again fails whatever TPL is given.
  if (std::any_of(l.begin(), l.end(), [&](const Listener& x) { return x.callback == callback; }))
    return EFI_ALREADY_STARTED;
  l.push_back({callback, tpl});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StatusCodeRouter::UnregisterEntry(EFI_RSC_HANDLER_CALLBACK callback) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("StatusCode.Unregister", __builtin_return_address(0), &failed))
    return failed;
  auto& l = gCurrent->listeners_;
  const auto it = std::find_if(l.begin(), l.end(), [&](const Listener& x) { return x.callback == callback; });
  if (it == l.end()) return EFI_NOT_FOUND;
  l.erase(it);
  return EFI_SUCCESS;
}

// Instance, caller ID and data are dropped; only type and value reach Report.
EFI_STATUS EFIAPI StatusCodeRouter::ReportEntry(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32,
                                                const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  return PlatformServiceCall("StatusCode.ReportStatusCode", __builtin_return_address(0),
                             [&] { return gCurrent->Report(type, value); });
}

}  // namespace sim
