// Image entry of EntryListFilter: the driver frame's constructor sequence, then the start-up routine.
#include "entry_list_filter/startup.h"
#include "support/frame/driver_frame.h"

namespace {

constexpr FrameStep kConstructors[] = {FrameRecordTables, FrameLocateHobList, FrameTimeBaseStep};

}  // namespace

DRIVER_ENTRY_POINT(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  return FrameRun(kConstructors, EntryListFilterStart, imageHandle, systemTable);
}
