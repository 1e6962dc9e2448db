/*
 * Holds the process-wide gate, observer and guard pointers that the image call templates read on
 * every call. The setters only store the pointer and never delete it, and storing null removes
 * that hook.
 */
#include "sim/core/image_call.h"

namespace sim {

namespace {
ImageCallGate* gGate = nullptr;
ImageCallObserver* gObserver = nullptr;
ImageCallGuard* gGuard = nullptr;
}  // namespace

ImageCallGate* CurrentImageCallGate() { return gGate; }
void SetImageCallGate(ImageCallGate* gate) { gGate = gate; }
ImageCallObserver* CurrentImageCallObserver() { return gObserver; }
void SetImageCallObserver(ImageCallObserver* observer) { gObserver = observer; }
ImageCallGuard* CurrentImageCallGuard() { return gGuard; }
void SetImageCallGuard(ImageCallGuard* guard) { gGuard = guard; }

}  // namespace sim
