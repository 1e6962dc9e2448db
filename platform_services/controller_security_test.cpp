// The controller security-level query on simulated boards: controllers behind hub root
// ports that answer, do not answer or are not supported, the temporary bus taken back,
// and the query without the HOB.
#include "platform_services/controller_security.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hot_plug_padding/root_port_map.h"
#include "platform_services/debug_message.h"
#include "sim/board/board_parser.h"
#include "sim/board/default_board.h"
#include "sim/testing/host_harness.h"

namespace {

using Json = nlohmann::json;

struct Controller {
  std::uint8_t present, kind, rootPort;
};

// A controller function at `bus`:0.0 with `deviceId`, whose register 0x548 reads `status`.
Json ControllerFunction(int bus, std::uint16_t deviceId, std::uint32_t status) {
  char id[16], st[16];
  std::snprintf(id, sizeof id, "0x%04X8086", deviceId);
  std::snprintf(st, sizeof st, "0x%08X", status);
  return Json{{"bus", bus},
              {"device", 0},
              {"function", 0},
              {"config", Json::array({Json{{"offset", "0x00"}, {"width", 4}, {"value", id}},
                                      Json{{"offset", "0x548"}, {"width", 4}, {"value", st}}})}};
}

// Root port `number` of the hub (counting from 1) already given secondary bus `bus`.
struct AssignedBus {
  int number = 0;
  int bus = 0;
};

// Configuration address of hub root port `number` (counting from 1) on the current board.
std::uint64_t HubRootPort(int number) {
  UINT8 device = 0, function = 0;
  EXPECT_EQ(EFI_SUCCESS, RootPortDeviceFunction(static_cast<UINTN>(number - 1), &device, &function));
  return 0xC0000000ULL + (static_cast<std::uint64_t>(device) << 15) + (static_cast<std::uint64_t>(function) << 12);
}

sim::Board BoardWith(const std::vector<Controller>& controllers, const std::vector<Json>& functions,
                     AssignedBus assigned = {}) {
  Json board = Json::parse(sim::DefaultBoardJson());
  // Hub root port n is 0:28.(n-1) while the sideband keeps its default assignment.
  if (assigned.number != 0)
    for (Json& d : board["pci_devices"])
      if (d["bus"] == 0 && d["device"] == 28 && d["function"] == assigned.number - 1)
        d["config"].push_back(Json{{"offset", "0x19"}, {"width", 1}, {"value", assigned.bus}});
  // The default board's own controller-port HOB gives way to the case's.
  Json& hobs = board["hobs"]["list"];
  for (auto it = hobs.begin(); it != hobs.end();) it = (*it)["type"] == "controller_ports" ? hobs.erase(it) : it + 1;
  Json records = Json::array();
  for (const Controller& c : controllers)
    records.push_back(Json{{"present", c.present}, {"kind", c.kind}, {"root_port", c.rootPort}});
  if (!controllers.empty())
    board["hobs"]["list"].push_back(Json{{"type", "controller_ports"}, {"controllers", records}});
  for (const Json& f : functions) board["pci_devices"].push_back(f);
  std::string error;
  std::optional<sim::Board> b = sim::ParseBoard(board.dump(), "controller board", &error);
  EXPECT_TRUE(b) << error;
  return *b;
}

TEST(ControllerSecurity, LevelsOfPresentControllers) {
  // Hub root ports 2 and 3 of the default board have no bus below them (the query lends
  // bus 0x3F); root port 1 is a hot-plug port whose switch sits on its secondary bus 1.
  struct Case {
    const char* name;
    std::vector<Controller> controllers;
    std::vector<Json> functions;
    UINT8 level;
    AssignedBus assigned = {};
  };
  const Case cases[] = {
      {"no HOB", {}, {}, 0xFF},
      {"a supported controller answering 5", {{1, 1, 2}}, {ControllerFunction(0x3F, 0x15EA, 0x0501)}, 5},
      {"an unlisted device leaves 0xFF", {{1, 1, 2}}, {ControllerFunction(0x3F, 0x1234, 0x0501)}, 0xFF},
      {"a controller that never answers", {{1, 1, 2}}, {ControllerFunction(0x3F, 0x1136, 0)}, 0xFF},
      {"the first answers 0, the second not",
       {{1, 1, 2}, {1, 1, 3}},
       {ControllerFunction(0x3F, 0x15D3, 0x0001), ControllerFunction(0x40, 0x1136, 0)},
       0xFF,
       {3, 0x40}},
      {"the first does not answer, the second answers 0",
       {{1, 1, 2}, {1, 1, 3}},
       {ControllerFunction(0x3F, 0x1136, 0), ControllerFunction(0x40, 0x15D3, 0x0001)},
       0,
       {3, 0x40}},
      {"the switch behind a hot-plug port is not a controller", {{1, 1, 1}}, {}, 0xFF},
      {"a port number beyond the hub's ports", {{1, 1, 200}}, {ControllerFunction(0x3F, 0x15EA, 0x0501)}, 0xFF},
      {"an absent controller is not asked", {{0, 1, 2}}, {ControllerFunction(0x3F, 0x15EA, 0x0501)}, 0xFF},
  };
  for (const Case& c : cases) {
    sim::testing::HostHarness h(BoardWith(c.controllers, c.functions, c.assigned));
    HubClassForget();
    TraceChannelHandleForget();  // the query's progress codes go to this board's trace channel
    // Bus numbers of the first three root ports before the query: it gives back every
    // temporary bus and leaves assigned ones alone.
    std::uint64_t before[3][2];
    for (int n = 1; n <= 3; ++n)
      for (int b = 0; b < 2; ++b) before[n - 1][b] = h.machine().PeekMmio(HubRootPort(n) + 0x19 + b, 1);
    UINT8 present[2] = {};
    EXPECT_EQ(!c.controllers.empty(), ControllerPresentFlags(present)) << c.name;
    EXPECT_EQ(c.level, ControllerSecurityLevel(present)) << c.name;
    for (int n = 1; n <= 3; ++n)
      for (int b = 0; b < 2; ++b)
        EXPECT_EQ(before[n - 1][b], h.machine().PeekMmio(HubRootPort(n) + 0x19 + b, 1))
            << c.name << ", root port " << n << (b == 0 ? " secondary" : " subordinate");
  }
  // The default board's real numbers: root port 1 has secondary bus 1, and 2 and 3 none.
  sim::testing::HostHarness h(BoardWith({}, {}));
  HubClassForget();
  EXPECT_EQ(1u, h.machine().PeekMmio(HubRootPort(1) + 0x19, 1));
  EXPECT_EQ(0u, h.machine().PeekMmio(HubRootPort(2) + 0x19, 1));
  EXPECT_EQ(0u, h.machine().PeekMmio(HubRootPort(3) + 0x19, 1));
}

TEST(ControllerSecurity, AProcessorPortIsWokenBeforeItsControllerIsAsked) {
  // Processor port 1 is 0:6.0: its byte 0xB0 bit 4 asks for the wake-up sequence.
  const Json port = Json{{"bus", 0},
                         {"device", 6},
                         {"function", 0},
                         {"config", Json::array({Json{{"offset", "0x00"}, {"width", 4}, {"value", "0x464D8086"}},
                                                 Json{{"offset", "0xB0"}, {"width", 1}, {"value", "0x13"}},
                                                 Json{{"offset", "0xC20"}, {"width", 1}, {"value", "0x3F"}},
                                                 Json{{"offset", "0xC38"}, {"width", 1}, {"value", "0x0F"}},
                                                 Json{{"offset", "0x508"}, {"width", 1}, {"value", "0x01"}}})}};
  sim::testing::HostHarness h(BoardWith({{1, 2, 1}}, {port, ControllerFunction(0x3F, 0x15EA, 0x0001)}));
  TraceChannelHandleForget();
  UINT8 present[2] = {};
  ASSERT_TRUE(ControllerPresentFlags(present));
  EXPECT_EQ(0, ControllerSecurityLevel(present));
  const std::uint64_t base = 0xC0000000ULL + (6ULL << 15);
  EXPECT_EQ(0x03u, h.machine().PeekMmio(base + 0xB0, 1));
  EXPECT_EQ(0x0Fu, h.machine().PeekMmio(base + 0xC20, 1));
  EXPECT_EQ(0x07u, h.machine().PeekMmio(base + 0xC38, 1));
  EXPECT_EQ(0x03u, h.machine().PeekMmio(base + 0x508, 1));
  EXPECT_EQ(0u, h.machine().PeekMmio(base + 0x19, 1)) << "the temporary bus is taken back";
  // The controller was asked: command 0x13 and then 0 written to its register 0x54C.
  EXPECT_EQ(0u, h.machine().PeekMmio(0xC0000000ULL + (0x3FULL << 20) + 0x54C, 4));
}

}  // namespace
