#include "sim/core/image_call.h"

namespace sim {

namespace {
ImageCallGate* gGate = nullptr;
}  // namespace

ImageCallGate* CurrentImageCallGate() { return gGate; }
void SetImageCallGate(ImageCallGate* gate) { gGate = gate; }

}  // namespace sim
