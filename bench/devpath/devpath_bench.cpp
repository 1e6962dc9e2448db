// DevicePathToText on a typical 5-node boot path and on a 40-node path; the per-node
// counter shows whether the cost grows linearly with the number of nodes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "support/devpath/device_path_text.h"
#include "support/print/test_boot_services.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends one node: a four-byte header of type, subtype and a little-endian 16-bit length that
// counts the header too, then the data; 8 data bytes give a length of 12, written as 0x0C, 0x00.
void Node(Bytes* path, uint8_t type, uint8_t subType, const Bytes& data) {
  const size_t length = data.size() + 4;
  path->insert(path->end(), {type, subType, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  path->insert(path->end(), data.begin(), data.end());
}

void End(Bytes* path) { path->insert(path->end(), {0x7F, 0xFF, 0x04, 0x00}); }

// PciRoot(0x0)/Pci(0x1D,0x0)/NVMe(0x1,...)/HD(1,GPT,...)/\EFI\BOOT\BOOTX64.EFI
Bytes BootPath() {
  Bytes p;
  Node(&p, 2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  Node(&p, 1, 1, {0x00, 0x1D});
  Node(&p, 3, 23, {1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  Bytes hd = {1, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) hd.push_back(static_cast<uint8_t>(0x11 * i));
  hd.push_back(2);
  hd.push_back(2);
  Node(&p, 4, 1, hd);
  Bytes file;
  // The file name goes in as UTF-16LE: each ASCII character is followed by a zero byte, and two
  // more zero bytes end the string.
  for (char c : std::string("\\EFI\\BOOT\\BOOTX64.EFI")) {
    file.push_back(static_cast<uint8_t>(c));
    file.push_back(0);
  }
  file.push_back(0);
  file.push_back(0);
  Node(&p, 4, 4, file);
  return p;
}

Bytes PathOfNodes(int nodes) {
  // Whole boot paths, then bridges, up to the node count.
  Bytes p;
  int count = 0;
  // Whole five-node paths come first, then single bridges; 40 gives eight boot paths, and 7 gives
  // one boot path plus two bridges. The end node is not counted.
  while (count + 5 <= nodes) {
    const Bytes boot = BootPath();
    p.insert(p.end(), boot.begin(), boot.end());
    count += 5;
  }
  for (; count < nodes; ++count) Node(&p, 1, 1, {0, static_cast<uint8_t>(count)});
  End(&p);
  return p;
}

void BM_DevicePathToText(benchmark::State& state) {
  print_test::ScopedHeapBootServices heap;
  const int nodes = static_cast<int>(state.range(0));
  // The path is built outside the timed loop, so only the conversion is measured.
  const Bytes path = PathOfNodes(nodes);
  for (auto _ : state) {
    CHAR16* text = DevicePathToTextBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), path.size(),
                                           false, true);
    benchmark::DoNotOptimize(text);
    // The text is freed each iteration so allocations do not pile up across iterations.
    gBS->FreePool(text);
  }
  // The counter is nodes times iterations over time, then inverted into time per node; 40 nodes at
  // 4 us a call reads 100 ns.
  state.counters["ns_per_node"] = benchmark::Counter(
      static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DevicePathToText)->Arg(5)->Arg(40)->Arg(320);

}  // namespace
