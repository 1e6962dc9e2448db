#include "sim/cost/service_meter.h"

#include <gtest/gtest.h>
#include <time.h>

namespace sim {
namespace {

// Spins for at least `ns` of monotonic time.
void Busy(std::uint64_t ns) {
  timespec a{}, b{};
  clock_gettime(CLOCK_MONOTONIC, &a);
  do {
    clock_gettime(CLOCK_MONOTONIC, &b);
  } while (static_cast<std::uint64_t>((b.tv_sec - a.tv_sec) * 1000000000ll + (b.tv_nsec - a.tv_nsec)) < ns);
}

constexpr std::uint64_t kMs = 1000000;

// Image code called from inside a service is not service time; a nested service is
// counted once; time outside any service is not counted.
TEST(ServiceMeter, CountsServiceTimeOnlyOutsideTheImageCodeItCalls) {
  ServiceMeter::Reset();
  const std::uint64_t start = ServiceMeter::ServiceNs();
  Busy(3 * kMs);  // driver code, no service
  EXPECT_EQ(ServiceMeter::ServiceNs(), start);

  ServiceMeter::EnterImage();
  {
    ServiceScope outer;
    Busy(2 * kMs);
    {
      ServiceScope nested;
      Busy(2 * kMs);
    }
    ServiceMeter::EnterImage();  // a notification function the service calls
    Busy(40 * kMs);
    ServiceMeter::LeaveImage();
  }
  ServiceMeter::LeaveImage();
  const std::uint64_t counted = ServiceMeter::ServiceNs() - start;
  EXPECT_GE(counted, 4 * kMs);
  EXPECT_LT(counted, 30 * kMs);  // the 40 ms inside image code are left out
}

// A service that may wait (a variable write syncing the disk) is timed on the thread's
// CPU clock: the time it sleeps is not counted, the time it computes is.
TEST(ServiceMeter, WaitingServicesCountOnlyTheirCpuTime) {
  ServiceMeter::Reset();
  const std::uint64_t start = ServiceMeter::ServiceNs();
  {
    ServiceScope write(ServiceClock::kThreadCpu);
    const timespec sleep{0, static_cast<long>(40 * kMs)};
    nanosleep(&sleep, nullptr);
    Busy(2 * kMs);
  }
  const std::uint64_t counted = ServiceMeter::ServiceNs() - start;
  EXPECT_LT(counted, 30 * kMs);
  EXPECT_GT(counted, 0u);
}

// A reset that jumps out of a service leaves no frame behind: later code outside any
// service is not counted.
TEST(ServiceMeter, ResetEndsTheServiceInProgress) {
  ServiceMeter::Reset();
  ServiceMeter::EnterImage();
  ServiceMeter::EnterService(ServiceClock::kMonotonic);  // never left: the reset jumps out
  Busy(2 * kMs);
  ServiceMeter::Reset();
  const std::uint64_t afterReset = ServiceMeter::ServiceNs();
  Busy(5 * kMs);
  EXPECT_EQ(ServiceMeter::ServiceNs(), afterReset);
}

}  // namespace
}  // namespace sim
