// Failure injection: the N-th call that driver code makes into a firmware service fails
// without the service doing its work, with the status the service documents for that
// failure or one given. Counted where the service meter sees each call begin: only the
// outermost service call made from image code counts (a service the simulator calls
// inside another, or host code calling a service, does not), and only services that can
// fail (a service without a failure, such as SignalEvent or RaiseTPL, is not counted).
// One plan per process, like the service meter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/cost/service_meter.h"

namespace sim {

struct InjectedFailure {
  std::uint64_t call = 0;  // its number among the counted calls, from 1
  std::string service;
  std::string caller;  // the image whose code made the call
  std::uint64_t status = 0;
};

class ServiceFailures {
 public:
  // Fails counted call `n` (from 1) with `status`, or with the service's own failure when
  // none is given. Restarts the count.
  static void Arm(std::uint64_t n, std::optional<std::uint64_t> status = std::nullopt);
  // Stops failing and restarts the count.
  static void Disarm();
  // Names the image whose code is at a return address (set by whoever runs images).
  static void SetCallerNamer(std::function<std::string(const void*)> namer);

  // At the entry of a service, once its service scope has begun: counts the call when it
  // is an outermost call from image code into a service that can fail, and returns true
  // with *status set when this is the call to fail. `returnAddress` names the caller.
  static bool Fail(const char* service, const void* returnAddress, std::uint64_t* status);

  // Calls counted since the last Arm or Disarm, and the service of each, in order.
  static std::uint64_t Calls();
  static const std::vector<const char*>& Counted();
  // The image that made each counted call, recorded while asked to (naming costs a
  // look-up per call).
  static void RecordCallers(bool record);
  static const std::vector<std::string>& Callers();
  // The failure injected, once it was.
  static const std::optional<InjectedFailure>& Injected();
  // The failure a service documents for the default injection; nullopt for a service
  // that cannot fail (it is never counted).
  static std::optional<std::uint64_t> DefaultFailure(const char* service);
};

// A platform protocol member called from driver code, run as one service call: metered
// with the services, counted by failure injection and failed without doing its work when
// chosen. `caller` is the member's return address.
template <typename Body>
std::uint64_t PlatformServiceCall(const char* service, const void* caller, Body&& body) {
  ServiceScope scope;
  if (std::uint64_t failed; ServiceFailures::Fail(service, caller, &failed)) return failed;
  return body();
}

}  // namespace sim
