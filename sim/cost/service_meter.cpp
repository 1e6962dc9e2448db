/*
 * Accumulates time spent in firmware services, using a stack of frames. Each service frame holds
 * the clock kind, and image frames mark calls out to image code. Only an outermost service starts
 * and ends a timed stretch. Entering an image ends the stretch, and leaving the image restarts it
 * with the calling service's clock. Thread-CPU stretches also track wall time so that time spent
 * blocked can be accumulated.
 */
#include "sim/cost/service_meter.h"

#include "sim/util/host_clock.h"

namespace sim {

std::vector<ServiceMeter::Frame> ServiceMeter::frames_;
ServiceMeter::Frame ServiceMeter::stretch_kind_ = ServiceMeter::Frame::kMonotonic;
std::uint64_t ServiceMeter::start_ns_ = 0;
std::uint64_t ServiceMeter::start_wall_ns_ = 0;
std::uint64_t ServiceMeter::total_ns_ = 0;
std::uint64_t ServiceMeter::blocked_ns_ = 0;

std::uint64_t ServiceMeter::Now(Frame kind) { return kind == Frame::kThreadCpu ? ThreadCpuNs() : MonotonicNs(); }

void ServiceMeter::StartStretch(Frame kind) {
  stretch_kind_ = kind;
  if (kind == Frame::kThreadCpu) start_wall_ns_ = Now(Frame::kMonotonic);
  start_ns_ = Now(kind);
}

std::uint64_t ServiceMeter::StretchSoFar() { return InService() ? Now(stretch_kind_) - start_ns_ : 0; }

void ServiceMeter::EndStretch() {
  if (!InService()) return;
  const std::uint64_t spent = Now(stretch_kind_) - start_ns_;
  total_ns_ += spent;
  if (stretch_kind_ == Frame::kThreadCpu) {
    const std::uint64_t wall = Now(Frame::kMonotonic) - start_wall_ns_;
    // Wall time beyond CPU time counts as blocked: for example, 5 ms wall and 3 ms CPU add 2 ms.
    // The guard keeps the unsigned subtraction from wrapping.
    if (wall > spent) blocked_ns_ += wall - spent;
  }
}

std::uint64_t ServiceMeter::BlockedNs() { return blocked_ns_; }

void ServiceMeter::EnterService(ServiceClock clock) {
  const Frame kind = clock == ServiceClock::kThreadCpu ? Frame::kThreadCpu : Frame::kMonotonic;
  if (InService()) {
    // Nested: the outermost service's stretch goes on.
    frames_.push_back(stretch_kind_);
    return;
  }
  frames_.push_back(kind);
  StartStretch(kind);
}

void ServiceMeter::LeaveService() {
  if (!InService()) return;
  // A service is outermost when nothing, or an image frame, lies beneath it.
  const bool outermost = frames_.size() == 1 || frames_[frames_.size() - 2] == Frame::kImage;
  if (outermost) EndStretch();
  frames_.pop_back();
}

void ServiceMeter::EnterImage() {
  EndStretch();
  frames_.push_back(Frame::kImage);
}

void ServiceMeter::LeaveImage() {
  if (frames_.empty() || frames_.back() != Frame::kImage) return;
  frames_.pop_back();
  // Resumes timing with the clock of the service that called into the image.
  if (InService()) StartStretch(frames_.back());
}

void ServiceMeter::Reset() {
  EndStretch();
  frames_.clear();
}

// Includes the running stretch, so a mid-service read is current.
std::uint64_t ServiceMeter::ServiceNs() { return total_ns_ + StretchSoFar(); }

}  // namespace sim
