/*
 * Implements the boot-service and DXE-service tables that simulated drivers call. Each service is
 * an EFIAPI function that builds a Call frame. The frame finds the live DxeCore, refuses calls
 * after ExitBootServices, and pushes the caller's return address for ownership. It may also inject
 * a failure, opens a timeline slice, checks the service's TPL limit and runs due timers. The
 * service then forwards to the core's memory, event, protocol, image or GCD component and traces
 * the result. The frame's destructor closes the slice and pops the caller, so frames nest when a
 * service leads to further service calls. FillBootServices and FillDxeServices write these
 * functions into the tables.
 */
#include "sim/core/abi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/core/crc32.h"
#include "sim/core/dxe_core.h"
#include "sim/core/image_loading.h"
#include "sim/cost/service_failures.h"
#include "sim/cost/service_meter.h"
#include "sim/timeline/timeline.h"
#include "sim/trace/text.h"
#include "sim/trace/trace.h"

namespace sim {

namespace {

// The frame of one boot-service call: the core, the caller for ownership, the
// after-exit refusal and the TPL limit of the service (the TPL restrictions of UEFI
// 2.10 section 7.1).
class Call {
 public:
  // The order of checks matters. A refused after-exit call returns before anything is pushed, so
  // PopCaller is skipped for it. An injected failure is decided after the push, so it is
  // attributed to the caller. The injection also returns before the timeline, TPL check and
  // timers, so an injected call has no slice and fires no timers.
  Call(const char* name, const void* returnAddress, EFI_TPL maxTpl, bool runTimers = true)
      : name_(name), core_(DxeCore::Current()) {
    // With no core there is nowhere to report a fault, so the process stops.
    if (core_ == nullptr) {
      std::fprintf(stderr, "sim core: boot service %s called with no DxeCore alive\n", name);
      std::abort();
    }
    if (core_->BootServicesExited()) {
      core_->Faults().Report(Fault::kAfterExit, std::string(name) + " called after ExitBootServices");
      refused_ = true;
      return;
    }
    core_->Owners().PushCaller(returnAddress);
    // Tells the destructor that a caller was pushed and must be popped.
    pushed_ = true;
    // ServiceFailures decides by service name and call site whether this call fails. If it does,
    // the status to return is written to injected_status_.
    if (ServiceFailures::Fail(name, returnAddress, &injected_status_)) {
      injected_ = true;
      if (Trace::Enabled())
        Trace::Line("bs", std::string(name) + "(...) = " + StatusText(injected_status_) + " injected");
      return;
    }
    if (Timeline::Enabled()) {
      // Stall and WaitForEvent are drawn as hardware waits on the caller's track, and every other
      // service as boot-service time.
      const bool wait = std::strcmp(name, "Stall") == 0 || std::strcmp(name, "WaitForEvent") == 0;
      slice_ = Timeline::Begin(Timeline::OwnerOf(returnAddress), name, wait ? "hardware wait" : "boot service");
    }
    const EFI_TPL tpl = core_->CurrentTpl();
    // A call above its limit is reported as a kTpl fault but still goes ahead.
    if (tpl > maxTpl)
      core_->Faults().Report(Fault::kTpl, std::string(name) + " called at TPL " + std::to_string(tpl) +
                                              ", above its limit " + std::to_string(maxTpl));
    // RaiseTPL and RestoreTPL pass false, so changing the TPL does not itself run timers through
    // this path.
    if (runTimers) core_->ProcessTimers();
  }
  // Closes the timeline slice before popping the caller, undoing the constructor's steps in
  // reverse.
  ~Call() {
    if (slice_ >= 0) Timeline::End(slice_);
    if (pushed_) core_->Owners().PopCaller();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool refused() const { return refused_; }
  // The call was chosen to fail (failure injection): it returns this without doing its work.
  bool injected() const { return injected_; }
  EFI_STATUS injected_status() const { return injected_status_; }
  DxeCore& core() { return *core_; }
  // One trace line: "Name(arguments) = STATUS result".
  void Trace(const std::string& arguments, EFI_STATUS status, const std::string& result = "") const {
    std::string line = std::string(name_) + "(" + arguments + ") = " + StatusText(status);
    if (!result.empty()) line += " " + result;
    Trace::Line("bs", line);
  }
  void TraceVoid(const std::string& arguments) const { Trace::Line("bs", std::string(name_) + "(" + arguments + ")"); }

 private:
  ServiceScope service_;  // first in, last out: the whole call is service time
  const char* name_;
  DxeCore* core_;
  bool refused_ = false;
  bool injected_ = false;
  EFI_STATUS injected_status_ = EFI_SUCCESS;
  bool pushed_ = false;
  int slice_ = -1;  // on the calling driver's timeline track
};

// A macro rather than a function, so __builtin_return_address(0) is evaluated in the service
// itself and yields the driver's call site.
#define BS_CALL(name, maxTpl) Call call(name, __builtin_return_address(0), maxTpl)
// Used by the services that return no status (RaiseTPL, RestoreTPL, CopyMem, SetMem), which check
// only for refusal.
#define BS_REFUSE_IF_EXITED(value) \
  if (call.refused()) return value
// For the services that return a status: a call chosen to fail does nothing.
#define BS_REFUSE_IF_EXITED_OR_FAILED(value) \
  BS_REFUSE_IF_EXITED(value);                \
  if (call.injected()) return call.injected_status()

// Decimal text for trace arguments.
std::string U(unsigned long long value) { return std::to_string(value); }

// InstallMultipleProtocolInterfaces and its inverse stop reading pairs here, so a
// missing terminator cannot walk the stack forever.
constexpr std::size_t kMaxProtocolPairs = 64;

// ---- Task priority ----

EFI_TPL EFIAPI RaiseTpl(EFI_TPL newTpl) {
  // After exit, RaiseTPL answers with the current TPL and changes nothing. The TPL_HIGH_LEVEL
  // limit lets it run at any TPL.
  Call call("RaiseTPL", __builtin_return_address(0), TPL_HIGH_LEVEL, false);
  BS_REFUSE_IF_EXITED(call.core().CurrentTpl());
  // Raise returns the TPL in force before the call, which the caller is expected to hand back to
  // RestoreTPL.
  const EFI_TPL old = call.core().Events().Raise(newTpl);
  if (Trace::Enabled()) call.TraceVoid(U(newTpl) + " -> " + U(old));
  return old;
}

VOID EFIAPI RestoreTpl(EFI_TPL oldTpl) {
  Call call("RestoreTPL", __builtin_return_address(0), TPL_HIGH_LEVEL, false);
  BS_REFUSE_IF_EXITED();
  call.core().Events().Restore(oldTpl);
  if (Trace::Enabled()) call.TraceVoid(U(oldTpl));
}

// ---- Memory ----

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
  BS_CALL("AllocatePages", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  DxeCore& core = call.core();
  // The allocation is recorded under the owner derived from the caller the Call frame pushed,
  // which is how memory is attributed to drivers.
  const EFI_STATUS status = core.Memory().AllocatePages(type, memoryType, pages, memory, core.Owners().CurrentOwner());
  if (Trace::Enabled())
    call.Trace(U(type) + ", " + U(memoryType) + ", " + U(pages) + ", " +
                   (memory == nullptr ? std::string("null") : HexText(*memory)),
               status, EfiError(status) ? "" : "@" + HexText(*memory));
  return status;
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  BS_CALL("FreePages", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Memory().FreePages(memory, pages);
  if (Trace::Enabled()) call.Trace(HexText(memory) + ", " + U(pages), status);
  return status;
}

EFI_STATUS EFIAPI GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
                               UINT32* descriptorVersion) {
  BS_CALL("GetMemoryMap", TPL_HIGH_LEVEL);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // Allowed up to TPL_HIGH_LEVEL. The map key is traced only on success, because only then is it
  // the key ExitBootServices expects.
  const EFI_STATUS status = call.core().Memory().GetMemoryMap(mapSize, map, mapKey, descriptorSize, descriptorVersion);
  if (Trace::Enabled())
    call.Trace(mapSize == nullptr ? std::string("null") : HexText(*mapSize), status,
               status == EFI_SUCCESS ? "key " + U(*mapKey) : "");
  return status;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  BS_CALL("AllocatePool", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  DxeCore& core = call.core();
  // The pool block is attributed to the current owner, as AllocatePages does.
  const EFI_STATUS status = core.Memory().AllocatePool(type, size, buffer, core.Owners().CurrentOwner());
  if (Trace::Enabled())
    call.Trace(U(type) + ", " + HexText(size), status, EfiError(status) ? "" : "@" + PointerText(*buffer));
  return status;
}

EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  BS_CALL("FreePool", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Memory().FreePool(buffer);
  if (Trace::Enabled()) call.Trace(PointerText(buffer), status);
  return status;
}

// ---- Events and timers ----

EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, VOID* context,
                              EFI_EVENT* event) {
  BS_CALL("CreateEvent", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // CreateEvent passes a null group, so it and CreateEventEx share one creation path in the event
  // component.
  const EFI_STATUS status = call.core().Events().Create(type, notifyTpl, notify, context, nullptr, event);
  if (Trace::Enabled())
    call.Trace(HexText(type) + ", " + U(notifyTpl), status, EfiError(status) ? "" : PointerText(*event));
  return status;
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const VOID* context,
                                const EFI_GUID* group, EFI_EVENT* event) {
  BS_CALL("CreateEventEx", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Events().Create(type, notifyTpl, notify, context, group, event);
  if (Trace::Enabled())
    call.Trace(HexText(type) + ", " + U(notifyTpl) + ", " + GuidText(group), status,
               EfiError(status) ? "" : PointerText(*event));
  return status;
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  BS_CALL("SetTimer", TPL_HIGH_LEVEL);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Events().SetTimer(event, type, triggerTime);
  if (Trace::Enabled()) call.Trace(PointerText(event) + ", " + U(type) + ", " + U(triggerTime), status);
  return status;
}

EFI_STATUS EFIAPI WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
  // The limit is TPL_APPLICATION, so waiting at any raised TPL is reported as a kTpl fault before
  // the wait runs.
  BS_CALL("WaitForEvent", TPL_APPLICATION);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Events().Wait(count, events, index);
  // The index of the signalled event is traced only on success, when *index has been written.
  if (Trace::Enabled()) call.Trace(U(count), status, status == EFI_SUCCESS ? "index " + U(*index) : "");
  return status;
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
  BS_CALL("SignalEvent", TPL_HIGH_LEVEL);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Events().Signal(event);
  if (Trace::Enabled()) call.Trace(PointerText(event), status);
  return status;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
  BS_CALL("CloseEvent", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Events().Close(event);
  if (Trace::Enabled()) call.Trace(PointerText(event), status);
  return status;
}

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT event) {
  BS_CALL("CheckEvent", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Events().Check(event);
  if (Trace::Enabled()) call.Trace(PointerText(event), status);
  return status;
}

// ---- Protocol handler services ----

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                           VOID* interface) {
  BS_CALL("InstallProtocolInterface", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // Passes the handle pointer through. The handle is read back for the trace only on success, when
  // it is known to be valid.
  const EFI_STATUS status = call.core().Protocols().Install(handle, protocol, type, interface);
  if (Trace::Enabled())
    call.Trace(GuidText(protocol) + ", " + PointerText(interface), status,
               EfiError(status) ? "" : "handle " + PointerText(*handle));
  return status;
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* oldInterface,
                                             VOID* newInterface) {
  BS_CALL("ReinstallProtocolInterface", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // The old and new interfaces are passed as given, and the protocol database decides whether the
  // swap is allowed.
  const EFI_STATUS status = call.core().Protocols().Reinstall(handle, protocol, oldInterface, newInterface);
  if (Trace::Enabled())
    call.Trace(PointerText(handle) + ", " + GuidText(protocol) + ", " + PointerText(oldInterface) + ", " +
                   PointerText(newInterface),
               status);
  return status;
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* interface) {
  BS_CALL("UninstallProtocolInterface", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Protocols().Uninstall(handle, protocol, interface);
  if (Trace::Enabled())
    call.Trace(PointerText(handle) + ", " + GuidText(protocol) + ", " + PointerText(interface), status);
  return status;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  BS_CALL("HandleProtocol", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // HandleProtocol is forwarded to the protocol database as its own call and traced like the
  // others.
  const EFI_STATUS status = call.core().Protocols().HandleProtocol(handle, protocol, interface);
  if (Trace::Enabled())
    call.Trace(PointerText(handle) + ", " + GuidText(protocol), status,
               EfiError(status) ? "" : PointerText(*interface));
  return status;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
  BS_CALL("RegisterProtocolNotify", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // The registration key goes only to the database and is not traced.
  const EFI_STATUS status = call.core().Protocols().RegisterProtocolNotify(protocol, event, registration);
  if (Trace::Enabled()) call.Trace(GuidText(protocol) + ", " + PointerText(event), status);
  return status;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, UINTN* bufferSize,
                               EFI_HANDLE* buffer) {
  BS_CALL("LocateHandle", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Protocols().LocateHandle(type, protocol, key, bufferSize, buffer);
  if (Trace::Enabled())
    call.Trace(U(type) + ", " + GuidText(protocol) + ", " + PointerText(key), status,
               bufferSize == nullptr ? "" : "size " + U(*bufferSize));
  return status;
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath,
                                   EFI_HANDLE* device) {
  BS_CALL("LocateDevicePath", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Protocols().LocateDevicePath(protocol, devicePath, device);
  if (Trace::Enabled())
    call.Trace(GuidText(protocol), status, EfiError(status) ? "" : "handle " + PointerText(*device));
  return status;
}

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  BS_CALL("InstallConfigurationTable", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // Configuration tables live in the core itself rather than the protocol database.
  const EFI_STATUS status = call.core().InstallConfigurationTable(guid, table);
  if (Trace::Enabled()) call.Trace(GuidText(guid) + ", " + PointerText(table), status);
  return status;
}

// ---- Images and drivers ----
// LoadImage consults the security services and places the image; the simulator's
// dispatcher loads host images itself, so starting, exiting and unloading an image and
// the driver-binding connection services are not modelled and report EFI_UNSUPPORTED,
// which callers of these services must handle anyway.

EFI_STATUS EFIAPI LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path, VOID* buffer,
                            UINTN size, EFI_HANDLE* image) {
  BS_CALL("LoadImage", TPL_CALLBACK);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // The core's image reader supplies the image data, and security checks happen inside
  // CoreLoadImage.
  const EFI_STATUS status =
      CoreLoadImage(call.core(), call.core().ImageReader(), bootPolicy, parent, path, buffer, size, image);
  if (Trace::Enabled())
    call.Trace(PointerText(path) + ", " + PointerText(buffer) + ", " + U(size), status,
               image != nullptr && (!EfiError(status) || status == EFI_SECURITY_VIOLATION)
                   ? "handle " + PointerText(*image)
                   : "");
  return status;
}

EFI_STATUS EFIAPI StartImage(EFI_HANDLE, UINTN*, CHAR16**) {
  BS_CALL("StartImage", TPL_CALLBACK);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // StartImage, Exit, UnloadImage and the controller services still go through refusal, injection
  // and TPL checks, so misuse of them is reported even though they do nothing.
  if (Trace::Enabled()) call.Trace("", EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) {
  BS_CALL("Exit", TPL_CALLBACK);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  if (Trace::Enabled()) call.Trace("", EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE) {
  BS_CALL("UnloadImage", TPL_CALLBACK);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  if (Trace::Enabled()) call.Trace("", EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN) {
  BS_CALL("ConnectController", TPL_CALLBACK);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  if (Trace::Enabled()) call.Trace("", EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) {
  BS_CALL("DisconnectController", TPL_CALLBACK);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  if (Trace::Enabled()) call.Trace("", EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE imageHandle, UINTN mapKey) {
  BS_CALL("ExitBootServices", TPL_CALLBACK);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // Once this succeeds, BootServicesExited makes every later Call refuse with a kAfterExit fault.
  const EFI_STATUS status = call.core().ExitBootServices(imageHandle, mapKey);
  if (Trace::Enabled()) call.Trace(PointerText(imageHandle) + ", " + U(mapKey), status);
  return status;
}

// ---- Miscellaneous ----

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* count) {
  BS_CALL("GetNextMonotonicCount", TPL_HIGH_LEVEL);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().GetNextMonotonicCount(count);
  if (Trace::Enabled()) call.Trace("", status);
  return status;
}

EFI_STATUS EFIAPI Stall(UINTN microseconds) {
  BS_CALL("Stall", TPL_HIGH_LEVEL);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // The core advances simulated time. The Call frame has already opened a "hardware wait" slice
  // for this service.
  call.core().Stall(microseconds);
  if (Trace::Enabled()) call.Trace(U(microseconds), EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWatchdogTimer(UINTN timeout, UINT64 watchdogCode, UINTN, const CHAR16*) {
  BS_CALL("SetWatchdogTimer", TPL_CALLBACK);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // Only the timeout and code are passed on, and the data size and data arguments are ignored.
  const EFI_STATUS status = call.core().SetWatchdogTimer(timeout, watchdogCode);
  if (Trace::Enabled()) call.Trace(U(timeout) + ", " + HexText(watchdogCode), status);
  return status;
}

// ---- Open and close protocol ----

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface, EFI_HANDLE agent,
                               EFI_HANDLE controller, UINT32 attributes) {
  BS_CALL("OpenProtocol", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // Attributes are passed through unchanged, and the database applies the open rules.
  const EFI_STATUS status =
      call.core().Protocols().OpenProtocol(handle, protocol, interface, agent, controller, attributes);
  if (Trace::Enabled())
    call.Trace(PointerText(handle) + ", " + GuidText(protocol) + ", " + PointerText(agent) + ", " +
                   PointerText(controller) + ", " + HexText(attributes),
               status);
  return status;
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller) {
  BS_CALL("CloseProtocol", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  const EFI_STATUS status = call.core().Protocols().CloseProtocol(handle, protocol, agent, controller);
  if (Trace::Enabled())
    call.Trace(
        PointerText(handle) + ", " + GuidText(protocol) + ", " + PointerText(agent) + ", " + PointerText(controller),
        status);
  return status;
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  BS_CALL("OpenProtocolInformation", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // The returned entry buffer is not read here; only its count is traced on success.
  const EFI_STATUS status = call.core().Protocols().OpenProtocolInformation(handle, protocol, entries, count);
  if (Trace::Enabled())
    call.Trace(PointerText(handle) + ", " + GuidText(protocol), status, EfiError(status) ? "" : "count " + U(*count));
  return status;
}

// ---- Library services ----

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count) {
  BS_CALL("ProtocolsPerHandle", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // The GUID array comes from the database; only its count is traced.
  const EFI_STATUS status = call.core().Protocols().ProtocolsPerHandle(handle, protocols, count);
  if (Trace::Enabled()) call.Trace(PointerText(handle), status, EfiError(status) ? "" : "count " + U(*count));
  return status;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, UINTN* count,
                                     EFI_HANDLE** buffer) {
  BS_CALL("LocateHandleBuffer", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // count is read only on success, when the database has filled it.
  const EFI_STATUS status = call.core().Protocols().LocateHandleBuffer(type, protocol, key, count, buffer);
  if (Trace::Enabled())
    call.Trace(U(type) + ", " + GuidText(protocol) + ", " + PointerText(key), status,
               EfiError(status) ? "" : "count " + U(*count));
  return status;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  BS_CALL("LocateProtocol", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // The registration key selects notification-based lookup in the database; with null, the first
  // interface found is returned.
  const EFI_STATUS status = call.core().Protocols().LocateProtocol(protocol, registration, interface);
  if (Trace::Enabled())
    call.Trace(GuidText(protocol) + ", " + PointerText(registration), status,
               EfiError(status) ? "" : PointerText(*interface));
  return status;
}

// Reads (GUID pointer, interface) pairs up to the null GUID pointer. False when the
// list has no terminator within kMaxProtocolPairs pairs.
bool ReadPairs(__builtin_ms_va_list& args, std::vector<ProtocolDatabase::Item>* items) {
  // Allows 65 reads: 64 pairs followed by a null GUID return true at i == 64, while 65 non-null
  // pairs end the loop and return false. Pairs read before a failure stay in `items` for the
  // trace.
  for (std::size_t i = 0; i <= kMaxProtocolPairs; ++i) {
    // Uses the Microsoft variadic ABI builtins because these services are EFIAPI. The host's own
    // va_list would read arguments from different places.
    const EFI_GUID* protocol = __builtin_va_arg(args, const EFI_GUID*);
    if (protocol == nullptr) return true;
    void* interface = __builtin_va_arg(args, void*);
    items->push_back(ProtocolDatabase::Item{protocol, interface});
  }
  return false;
}

std::string PairsText(const std::vector<ProtocolDatabase::Item>& items) {
  std::string text;
  for (const auto& item : items) text += ", " + GuidText(item.protocol);
  return text;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
  BS_CALL("InstallMultipleProtocolInterfaces", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // Variadic arguments must be read with the ms_va_list builtins to match the EFIAPI calling
  // convention of the caller.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  std::vector<ProtocolDatabase::Item> items;
  const bool terminated = ReadPairs(args, &items);
  __builtin_ms_va_end(args);
  // An unterminated list installs nothing and returns EFI_INVALID_PARAMETER.
  const EFI_STATUS status = terminated ? call.core().Protocols().InstallMultiple(handle, items) : EFI_INVALID_PARAMETER;
  if (Trace::Enabled())
    call.Trace(PointerText(handle == nullptr ? nullptr : *handle) + PairsText(items), status,
               EfiError(status) ? "" : "handle " + PointerText(*handle));
  return status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  BS_CALL("UninstallMultipleProtocolInterfaces", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  std::vector<ProtocolDatabase::Item> items;
  const bool terminated = ReadPairs(args, &items);
  __builtin_ms_va_end(args);
  // Like the install path, an unterminated list removes nothing.
  const EFI_STATUS status =
      terminated ? call.core().Protocols().UninstallMultiple(handle, items) : EFI_INVALID_PARAMETER;
  if (Trace::Enabled()) call.Trace(PointerText(handle) + PairsText(items), status);
  return status;
}

// ---- CRC and memory ----

EFI_STATUS EFIAPI CalculateCrc32(const VOID* data, UINTN size, UINT32* crc) {
  BS_CALL("CalculateCrc32", TPL_HIGH_LEVEL);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  // A null buffer, a null result pointer or a zero size all give EFI_INVALID_PARAMETER, and *crc
  // is left untouched.
  if (data != nullptr && crc != nullptr && size != 0) {
    *crc = Crc32(data, size);
    status = EFI_SUCCESS;
  }
  if (Trace::Enabled())
    call.Trace(PointerText(data) + ", " + HexText(size), status, EfiError(status) ? "" : HexText(*crc));
  return status;
}

VOID EFIAPI CopyMem(VOID* destination, const VOID* source, UINTN length) {
  BS_CALL("CopyMem", TPL_HIGH_LEVEL);
  BS_REFUSE_IF_EXITED();
  // The trace is written before the copy.
  if (Trace::Enabled()) call.TraceVoid(PointerText(destination) + ", " + PointerText(source) + ", " + HexText(length));
  if (length != 0) std::memmove(destination, source, length);  // UEFI CopyMem allows overlap
}

VOID EFIAPI SetMem(VOID* buffer, UINTN size, UINT8 value) {
  BS_CALL("SetMem", TPL_HIGH_LEVEL);
  BS_REFUSE_IF_EXITED();
  if (Trace::Enabled()) call.TraceVoid(PointerText(buffer) + ", " + HexText(size) + ", " + HexText(value));
  // memset on a null pointer is undefined even for zero length, so an empty request touches
  // nothing.
  if (size != 0) std::memset(buffer, value, size);
}

// ---- DXE services ----

EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) {
  BS_CALL("GetMemorySpaceDescriptor", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // Answers from the simulated GCD map. The type and attributes are traced only when a descriptor
  // was filled.
  const EFI_STATUS status = call.core().Gcd().GetDescriptor(base, descriptor);
  if (Trace::Enabled())
    call.Trace(HexText(base), status,
               EfiError(status)
                   ? ""
                   : "type " + U(descriptor->GcdMemoryType) + " attributes " + HexText(descriptor->Attributes));
  return status;
}

EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
  BS_CALL("SetMemorySpaceAttributes", TPL_NOTIFY);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  // Attribute changes go to the GCD model, which decides what ranges and bits it accepts.
  const EFI_STATUS status = call.core().Gcd().SetAttributes(base, length, attributes);
  if (Trace::Enabled()) call.Trace(HexText(base) + ", " + HexText(length) + ", " + HexText(attributes), status);
  return status;
}

// The DXE services this model leaves out (memory and I/O space allocation, the
// dispatcher services) answer EFI_UNSUPPORTED. The slot types are untyped, so this
// one function serves them all; under the Microsoft x64 convention the caller owns
// its arguments and extra ones are harmless.
EFI_STATUS EFIAPI DxeServiceUnsupported() {
  // Every unsupported slot lands here, so the trace shows one name, DxeService, whichever slot was
  // called.
  BS_CALL("DxeService", TPL_HIGH_LEVEL);
  BS_REFUSE_IF_EXITED_OR_FAILED(EFI_UNSUPPORTED);
  if (Trace::Enabled()) call.Trace("", EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

}  // namespace

// Writes only the service pointers and clears Reserved. The table header is left as the caller set
// it.
void FillBootServices(EFI_BOOT_SERVICES* t) {
  t->RaiseTPL = RaiseTpl;
  t->RestoreTPL = RestoreTpl;
  t->AllocatePages = AllocatePages;
  t->FreePages = FreePages;
  t->GetMemoryMap = GetMemoryMap;
  t->AllocatePool = AllocatePool;
  t->FreePool = FreePool;
  t->CreateEvent = CreateEvent;
  t->SetTimer = SetTimer;
  t->WaitForEvent = WaitForEvent;
  t->SignalEvent = SignalEvent;
  t->CloseEvent = CloseEvent;
  t->CheckEvent = CheckEvent;
  t->InstallProtocolInterface = InstallProtocolInterface;
  t->ReinstallProtocolInterface = ReinstallProtocolInterface;
  t->UninstallProtocolInterface = UninstallProtocolInterface;
  t->HandleProtocol = HandleProtocol;
  t->Reserved = nullptr;
  t->RegisterProtocolNotify = RegisterProtocolNotify;
  t->LocateHandle = LocateHandle;
  t->LocateDevicePath = LocateDevicePath;
  t->InstallConfigurationTable = InstallConfigurationTable;
  t->LoadImage = LoadImage;
  t->StartImage = StartImage;
  t->Exit = Exit;
  t->UnloadImage = UnloadImage;
  t->ExitBootServices = ExitBootServices;
  t->GetNextMonotonicCount = GetNextMonotonicCount;
  t->Stall = Stall;
  t->SetWatchdogTimer = SetWatchdogTimer;
  t->ConnectController = ConnectController;
  t->DisconnectController = DisconnectController;
  t->OpenProtocol = OpenProtocol;
  t->CloseProtocol = CloseProtocol;
  t->OpenProtocolInformation = OpenProtocolInformation;
  t->ProtocolsPerHandle = ProtocolsPerHandle;
  t->LocateHandleBuffer = LocateHandleBuffer;
  t->LocateProtocol = LocateProtocol;
  t->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  t->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  t->CalculateCrc32 = CalculateCrc32;
  t->CopyMem = CopyMem;
  t->SetMem = SetMem;
  t->CreateEventEx = CreateEventEx;
}

void FillDxeServices(DXE_SERVICES* t) {
  // The same address fills every unsupported slot. GetMemorySpaceDescriptor and
  // SetMemorySpaceAttributes are the only two DXE services with real implementations.
  void* unsupported = reinterpret_cast<void*>(&DxeServiceUnsupported);
  t->AddMemorySpace = unsupported;
  t->AllocateMemorySpace = unsupported;
  t->FreeMemorySpace = unsupported;
  t->RemoveMemorySpace = unsupported;
  t->GetMemorySpaceDescriptor = GetMemorySpaceDescriptor;
  t->SetMemorySpaceAttributes = SetMemorySpaceAttributes;
  t->GetMemorySpaceMap = unsupported;
  t->AddIoSpace = unsupported;
  t->AllocateIoSpace = unsupported;
  t->FreeIoSpace = unsupported;
  t->RemoveIoSpace = unsupported;
  t->GetIoSpaceDescriptor = unsupported;
  t->GetIoSpaceMap = unsupported;
  t->Dispatch = unsupported;
  t->Schedule = unsupported;
  t->Trust = unsupported;
  t->ProcessFirmwareVolume = unsupported;
  t->SetMemorySpaceCapabilities = unsupported;
}

}  // namespace sim
