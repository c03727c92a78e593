// Registers two classes from a unit that no test refers to: the registration
// test finds them only if static registration survives static linking.
#include "framework/object/vl_object_manager.h"

namespace {

class VlRegistrationProbeBase : public VlObject {};
class VlRegistrationProbe : public VlRegistrationProbeBase {};

VL_REGISTER_OBJECT(VlRegistrationProbe, VlRegistrationProbeBase);
VL_REGISTER_OBJECT(VlRegistrationProbeBase, VlObject);

}  // namespace
