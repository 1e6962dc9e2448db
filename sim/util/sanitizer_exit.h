// A sanitizer (AddressSanitizer, UndefinedBehaviorSanitizer) that reports an error ends
// the process with its own status before the program can say what it had. With a handler
// set, the sanitizer's report is followed by the handler (once) and the process then
// ends with the given status. In a build without sanitizers nothing happens.
#pragma once

#include <functional>

namespace sim {

void OnSanitizerReport(std::function<void()> handler, int exitCode);
void ClearSanitizerReportHandler();

}  // namespace sim
