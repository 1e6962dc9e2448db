/*
 * Implements the mtrr plan command. It reads a JSON file and validates it into a Plan: a processor
 * description, a settings block seeded from the default type and the given variable MTRRs, and a
 * list of requests. Each request is applied in order to that one block with MtrrSetRangeInBlock.
 * The command then reports refused requests, the valid variable MTRRs left in the block and the
 * effective memory map. Validation stops at the first fault, reported as a JSON path plus a
 * message. Output is gathered in a string stream and written to out only at the end.
 */
#include "sim/mtrr_cmd/mtrr_plan_command.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "platform_services/mtrr_calculator.h"
#include "platform_services/mtrr_effective.h"
#include "platform_services/mtrr_fixed.h"

namespace {

using Json = nlohmann::json;

struct TypeName {
  const char* name;
  MtrrMemoryType type;
};
constexpr TypeName kTypeNames[] = {{"UC", MtrrUncacheable},
                                   {"WC", MtrrWriteCombining},
                                   {"WT", MtrrWriteThrough},
                                   {"WP", MtrrWriteProtected},
                                   {"WB", MtrrWriteBack}};

const char* NameOf(UINT64 type) {
  for (const TypeName& t : kTypeNames)
    if (t.type == type) return t.name;
  return "??";
}

// The four listed statuses get their names; any other is shown in hexadecimal.
std::string StatusText(EFI_STATUS status) {
  switch (status) {
    case EFI_UNSUPPORTED:
      return "EFI_UNSUPPORTED";
    case EFI_INVALID_PARAMETER:
      return "EFI_INVALID_PARAMETER";
    case EFI_OUT_OF_RESOURCES:
      return "EFI_OUT_OF_RESOURCES";
    case EFI_BUFFER_TOO_SMALL:
      return "EFI_BUFFER_TOO_SMALL";
  }
  // Room for the text prefix plus up to 16 hex digits and the terminator.
  char text[40];
  std::snprintf(text, sizeof(text), "EFI status 0x%" PRIX64, static_cast<uint64_t>(status));
  return text;
}

std::string Hex(UINT64 value) {
  // "0x", at most 16 digits and the terminator fit in 24 bytes.
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIX64, static_cast<uint64_t>(value));
  return text;
}

// A malformed input: where (a JSON path) and what is wrong.
struct Malformed {
  std::string where;
  std::string what;
};

// Keeps the first error and lets each accessor return a placeholder (0 or UC) on failure, so a
// group of fields can be read and the error checked once afterwards.
class Reader {
 public:
  std::optional<Malformed> error;

  void Fail(const std::string& where, const std::string& what) {
    // Later failures are dropped, so the report names the earliest fault in read order; for
    // example, OnlyKeys runs first, so an unknown key is reported before a missing one.
    if (!error) error = Malformed{where, what};
  }

  // Accepts a non-negative JSON integer or a "0x" hex string. Negative integers and fractional
  // numbers fall through to the "expected a hex string" error.
  UINT64 Number(const Json& object, const char* key, const std::string& where) {
    const std::string path = where + key;
    if (!object.contains(key)) {
      Fail(path, "missing");
      return 0;
    }
    const Json& v = object[key];
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<UINT64>(v.get<int64_t>());
    if (!v.is_string()) {
      Fail(path, "expected a hex string such as \"0x1000\"");
      return 0;
    }
    const std::string text = v.get<std::string>();
    // The prefix test needs at least one digit after "0x". The 18-character limit allows at most
    // 16 digits, so the shifts below cannot lose bits; "0x10000000000000000" has 17 digits and is
    // rejected.
    const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!prefixed || text.size() > 18) {
      Fail(path, "expected a hex string of 1 to 16 digits after 0x, got \"" + text + "\"");
      return 0;
    }
    UINT64 value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      UINT64 digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        Fail(path, "not a hex number: \"" + text + "\"");
        return 0;
      }
      // Each digit shifts in four bits: "0x1F" gives 0x1, then 0x1F.
      value = value << 4 | digit;
    }
    return value;
  }

  // Names are matched case-sensitively, so "wb" is rejected.
  MtrrMemoryType Type(const Json& object, const char* key, const std::string& where) {
    const std::string path = where + key;
    if (!object.contains(key)) {
      Fail(path, "missing");
      return MtrrUncacheable;
    }
    const Json& v = object[key];
    if (v.is_string()) {
      for (const TypeName& t : kTypeNames)
        if (v.get<std::string>() == t.name) return t.type;
    }
    Fail(path, "expected one of UC, WC, WT, WP, WB");
    return MtrrUncacheable;
  }

  // Any key not in the list fails with the path where + key, e.g. "requests[0].lenght".
  void OnlyKeys(const Json& object, std::initializer_list<const char*> keys, const std::string& where) {
    for (const auto& [key, value] : object.items()) {
      bool known = false;
      for (const char* k : keys) known = known || key == k;
      if (!known) Fail(where + key, "unknown key");
    }
  }
};

struct Request {
  UINT64 base, length;
  MtrrMemoryType type;
};

struct Plan {
  MtrrCpuInfo cpu;
  MtrrSettings block;
  std::vector<Request> requests;
};

// Reads the top-level fields, then the optional variable list, then the requests. Returns the
// first malformation, or nullopt with *plan filled.
std::optional<Malformed> ReadPlan(const Json& root, Plan* plan) {
  Reader r;
  if (!root.is_object()) return Malformed{"", "expected a JSON object"};
  r.OnlyKeys(root, {"address_width", "vcnt", "default_type", "variable", "requests"}, "");
  const UINT64 width = r.Number(root, "address_width", "");
  const UINT64 vcnt = r.Number(root, "vcnt", "");
  const MtrrMemoryType defaultType = r.Type(root, "default_type", "");
  // Checked before the range tests, which would otherwise report the placeholder zeros with a
  // misleading message.
  if (r.error) return r.error;
  if (width < kMtrrMinAddressWidth || width > kMtrrMaxAddressWidth) {
    return Malformed{"address_width", "must be between " + std::to_string(kMtrrMinAddressWidth) + " and " +
                                          std::to_string(kMtrrMaxAddressWidth)};
  }
  if (vcnt > 255) return Malformed{"vcnt", "must be between 0 and 255"};
  // vcnt is limited to 255 so it stays in the low eight bits when ORed with the fixed-supported
  // flag.
  plan->cpu = MtrrCpuInfoFrom(true, kMtrrCapFixedSupported | vcnt, static_cast<UINT32>(width));

  plan->block = MtrrSettings{};
  // Multiplying by 0x0101010101010101 repeats the default type in all eight bytes of each fixed
  // register, one byte per sub-range.
  for (UINT64& f : plan->block.fixed) f = 0x0101010101010101ULL * defaultType;
  // Both enable flags are set, so EffectiveMap always takes its enabled paths for a plan built
  // here.
  plan->block.defaultType = defaultType | kMtrrDefaultEnable | kMtrrDefaultFixedEnable;

  if (root.contains("variable")) {
    const Json& list = root["variable"];
    if (!list.is_array()) return Malformed{"variable", "expected an array"};
    if (list.size() > plan->cpu.variableCount) {
      return Malformed{"variable", std::to_string(list.size()) + " MTRRs but the processor has " +
                                       std::to_string(plan->cpu.variableCount)};
    }
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string where = "variable[" + std::to_string(i) + "].";
      if (!list[i].is_object()) return Malformed{"variable[" + std::to_string(i) + "]", "expected an object"};
      r.OnlyKeys(list[i], {"base", "mask", "type"}, where);
      const UINT64 base = r.Number(list[i], "base", where);
      const UINT64 mask = r.Number(list[i], "mask", where);
      const MtrrMemoryType type = r.Type(list[i], "type", where);
      if (r.error) return r.error;
      const UINT64 addressMask = plan->cpu.addressMask;
      // addressMask keeps only the bits above 4 KiB and below the address width; any bit outside
      // it means the value is unaligned or beyond the width.
      if (base & ~addressMask) return Malformed{where + "base", "must be 4 KiB aligned and inside the address width"};
      if (mask & ~addressMask) return Malformed{where + "mask", "must be 4 KiB aligned and inside the address width"};
      // span is the bits the mask leaves clear, i.e. size-1, and is contiguous only if span+1 is a
      // power of two. With 39 bits, mask 0x7F80000000 gives span 0x7FFFFFFF, and 0x7FFFFFFF &
      // 0x80000000 is 0. Mask 0x7F00F00000 leaves a hole and fails.
      const UINT64 span = ~mask & plan->cpu.validBitsMask;
      if (span & (span + 1)) return Malformed{where + "mask", "is not a contiguous mask"};
      // With mask 0x7F00000000, span is 0xFFFFFFFF, so base 0x100000 shares bits with it and is
      // refused.
      if (base & span) return Malformed{where + "base", "is not aligned to the size the mask gives"};
      // Stored in register form: the type in the low bits of base, and the valid bit set on mask.
      plan->block.variables[i] = {base | type, mask | kMtrrVariableValid};
    }
  }

  // Required, though an empty array is accepted.
  if (!root.contains("requests")) return Malformed{"requests", "missing"};
  const Json& list = root["requests"];
  if (!list.is_array()) return Malformed{"requests", "expected an array"};
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string where = "requests[" + std::to_string(i) + "].";
    if (!list[i].is_object()) return Malformed{"requests[" + std::to_string(i) + "]", "expected an object"};
    r.OnlyKeys(list[i], {"base", "length", "type"}, where);
    // Braced initialisation evaluates left to right, so a bad base is reported before a bad length
    // or type.
    Request request{r.Number(list[i], "base", where), r.Number(list[i], "length", where),
                    r.Type(list[i], "type", where)};
    if (r.error) return r.error;
    // Alignment and length are not checked here; the calculator judges them when the request is
    // applied, and its refusals are reported rather than treated as malformed input.
    plan->requests.push_back(request);
  }
  return std::nullopt;
}

// The map the processor sees: the variable registers' effective list, with the fixed
// registers laid over the first MiB when they are enabled.
EFI_STATUS EffectiveMap(const Plan& plan, std::vector<MtrrRange>* map) {
  // A fixed stack buffer: if the builder's list does not fit, its error status is passed up.
  constexpr UINT32 kCapacity = 256;
  MtrrRange storage[kCapacity];
  MtrrRangeList list;
  const UINT64 enable = plan.block.defaultType;
  // With MTRRs disabled, the whole address space is one UC range ending at validBitsMask+1.
  if ((enable & kMtrrDefaultEnable) == 0) {
    map->assign(1, MtrrRange{0, plan.cpu.validBitsMask + 1, MtrrUncacheable});
    return EFI_SUCCESS;
  }
  EFI_STATUS status = MtrrBuildEffectiveList(plan.block, plan.cpu, storage, kCapacity, &list);
  if (EfiError(status)) return status;
  // Each fixed region has eight units; each unit is laid over the variable list with the type its
  // register byte gives.
  if (enable & kMtrrDefaultFixedEnable) {
    for (const MtrrFixedRegion& region : kMtrrFixedRegions) {
      for (UINT32 u = 0; u < 8; ++u) {
        const UINT64 base = region.start + static_cast<UINT64>(u) * region.unit;
        status = MtrrRangeListLay(&list, base, region.unit, MtrrFixedTypeAt(plan.block.fixed, base));
        // EFI_ALREADY_STARTED from the lay is not treated as a failure; any other error abandons
        // the map.
        if (EfiError(status) && status != EFI_ALREADY_STARTED) return status;
      }
    }
  }
  // Copies only the first list.count entries of the storage.
  map->assign(storage, storage + list.count);
  return EFI_SUCCESS;
}

}  // namespace

// Returns 2 for an unreadable file, invalid JSON or malformed content. A refused request does not
// stop the ones after it, which are applied to the block as it stands.
int RunMtrrPlanCommand(const std::string& mapFile, std::ostream& out, std::ostream& err) {
  const std::string prefix = "mtrr plan: " + mapFile + ": ";
  std::ifstream file(mapFile, std::ios::binary);
  if (!file) {
    err << prefix << "cannot be read\n";
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  // Parses without exceptions; a discarded value signals bad JSON.
  const Json root = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) {
    err << prefix << "not valid JSON\n";
    return 2;
  }
  Plan plan;
  if (const std::optional<Malformed> bad = ReadPlan(root, &plan)) {
    // The path is left out when empty (the root-is-not-an-object case), so no bare ": " is
    // printed.
    err << prefix << (bad->where.empty() ? "" : bad->where + ": ") << bad->what << "\n";
    return 2;
  }

  std::ostringstream report;
  bool refused = false;
  for (const Request& r : plan.requests) {
    // Each request sees the block as the earlier requests left it.
    const EFI_STATUS status = MtrrSetRangeInBlock(plan.cpu, &plan.block, r.base, r.length, r.type, nullptr);
    if (EfiError(status)) {
      refused = true;
      report << "REFUSED\tbase=" << Hex(r.base) << "\tlength=" << Hex(r.length) << "\ttype=" << NameOf(r.type) << "\t"
             << StatusText(status) << "\n";
    }
  }
  // Only registers the processor has are listed, and those without the valid bit are skipped.
  for (UINT32 i = 0; i < plan.cpu.variableCount; ++i) {
    const MtrrVariablePair& pair = plan.block.variables[i];
    if ((pair.mask & kMtrrVariableValid) == 0) continue;
    // Masking base with addressMask strips the type bits, and masking mask strips the valid bit;
    // the type is the low byte of base.
    report << "MTRR\tbase=" << Hex(pair.base & plan.cpu.addressMask)
           << "\tmask=" << Hex(pair.mask & plan.cpu.addressMask) << "\ttype=" << NameOf(pair.base & 0xFF) << "\n";
  }
  std::vector<MtrrRange> map;
  const EFI_STATUS status = EffectiveMap(plan, &map);
  if (EfiError(status)) {
    // Only reachable with input registers the calculator never touched.
    err << prefix << "the effective map cannot be built: " << StatusText(status) << "\n";
    return 2;
  }
  for (const MtrrRange& range : map) {
    report << "RANGE\t" << Hex(range.base) << "\t" << Hex(MtrrRangeEnd(range)) << "\t" << NameOf(range.type) << "\n";
  }
  // Written only here, so the map-failure exit above leaves out empty.
  out << report.str();
  // A refusal still prints the registers and map but returns 1.
  return refused ? 1 : 0;
}
