// The setup variables the override sets name.
#include "setup_defaults/override_sets.h"

// The size is only carried into each merged row; set rows refer to these objects, and the tests
// find a row by address.
constexpr SetupVariableName kSetup = {u"Setup", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"_guid, 4606};
constexpr SetupVariableName kSaSetup = {u"SaSetup", "72C5E28C-7783-43A1-8767-FAD73FCCAFA4"_guid, 1400};
constexpr SetupVariableName kCpuSetup = {u"CpuSetup", "B08F97FF-E6E8-4193-A997-5E9E9B0ADB32"_guid, 981};
constexpr SetupVariableName kPchSetup = {u"PchSetup", "4570B7F1-ADE8-4943-8DC3-406472842384"_guid, 2125};
constexpr SetupVariableName kMeSetup = {u"MeSetup", "5432122D-D034-49D2-A6DE-65A829EB4C74"_guid, 86};
// SiSetup rows merge, but are never published.
constexpr SetupVariableName kSiSetup = {u"SiSetup", "AAF8E719-48F8-4099-A6F7-645FBD694C3D"_guid, 39};
