// Cache and processor HOB payloads of any size and content: the builders read only
// inside the payload, write only inside the record, and the type 7 structure always ends
// with a double NUL inside its buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform_services/smbios_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that any read past the payload is caught.
  std::vector<std::uint8_t> hob(data, data + size);
  for (bool longForm : {false, true}) {
    UINT16 processor = 0;
    UINT8 level = 0;
    if (!CacheHobRead(hob.data(), hob.size(), &processor, &level)) continue;
    std::vector<std::uint8_t> record(CacheRecordSize(hob.size(), longForm));
    CacheRecordBuild(hob.data(), hob.size(), longForm, record.data());
    if (record.size() < 2 || record[record.size() - 1] != 0 || record[record.size() - 2] != 0) std::abort();
  }
  UINT16 processor = 0;
  SmbiosText manufacturer{}, version{};
  if (ProcessorHobRead(hob.data(), hob.size(), &processor, &manufacturer, &version)) {
    for (const SmbiosText& t : {manufacturer, version})
      if (t.text != nullptr && (reinterpret_cast<const std::uint8_t*>(t.text) < hob.data() ||
                                reinterpret_cast<const std::uint8_t*>(t.text) + t.length > hob.data() + hob.size()))
        std::abort();
    const SmbiosText strings[kProcessorRecordStrings] = {{"U3E1", 4}, manufacturer, version,
                                                         {"S", 1},    {"A", 1},     {"P", 1}};
    const UINT16 handles[3] = {1, 2, 3};
    UINT8 area[kProcessorRecordLength];
    ProcessorRecordFill(hob.data(), handles, strings, area);
  }
  return 0;
}
