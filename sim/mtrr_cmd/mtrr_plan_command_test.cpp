/*
 * End-to-end tests of RunMtrrPlanCommand. Each test writes JSON to a file in a fresh temporary
 * directory, runs the command on it, and checks the exit code and the exact out and err text. The
 * cases cover a request the registers already satisfy, a client map that needs five variable MTRRs
 * plus a fixed-range override, refused requests with their status names, a table of malformed
 * inputs, and a missing file.
 */
#include "sim/mtrr_cmd/mtrr_plan_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A map file in a fresh temporary directory, removed with the object.
class MapFile {
 public:
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. On failure,
  // EXPECT records the error and the file falls back to /tmp.
  explicit MapFile(const std::string& text) {
    char pattern[] = "/tmp/mtrr_plan_XXXXXX";
    const char* dir = mkdtemp(pattern);
    EXPECT_NE(nullptr, dir);
    dir_ = dir ? dir : "/tmp";
    path_ = dir_ + "/map.json";
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the command opens it.
    std::ofstream(path_) << text;
  }
  // The file goes first, because rmdir removes only an empty directory.
  ~MapFile() {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string dir_, path_;
};

struct Outcome {
  int code;
  std::string out, err;
};

// The file exists only for the duration of this run.
Outcome RunPlan(const std::string& json) {
  MapFile file(json);
  std::ostringstream out, err;
  const int code = RunMtrrPlanCommand(file.Path(), out, err);
  return {code, out.str(), err.str()};
}

// The given MTRR already makes 0 to 2 GiB WB, so the request leaves it unchanged. The map is WB
// below 0x80000000 and the default UC up to 2^39.
TEST(MtrrPlanCommand, RequestTheRegistersAlreadyGiveChangesNothing) {
  const Outcome o = RunPlan(R"({"address_width": 39, "vcnt": 10, "default_type": "UC",
      "variable": [{"base": "0x0", "mask": "0x7F80000000", "type": "WB"}],
      "requests": [{"base": "0x0", "length": "0x80000000", "type": "WB"}]})");
  EXPECT_EQ(0, o.code) << o.err;
  EXPECT_EQ("", o.err);
  EXPECT_EQ(
      "MTRR\tbase=0x0\tmask=0x7F80000000\ttype=WB\n"
      "RANGE\t0x0\t0x80000000\tWB\n"
      "RANGE\t0x80000000\t0x8000000000\tUC\n",
      o.out);
}

// WB to 4 GiB takes 2 GiB at 0 plus 256 MiB at 0x80000000. An 8 MiB UC register then trims that to
// 0x8F800000, and the default UC covers the rest of the hole up to the WP flash. The legacy video
// request, 131072 = 0x20000 bytes from 0xA0000, lands only in the fixed registers.
TEST(MtrrPlanCommand, ClientMapPlan) {
  // Low memory WB up to 0x8F800000 with the MMIO hole UC, flash WP, an aperture WC
  // above 4 GiB and legacy video UC in the fixed range.
  const Outcome o = RunPlan(R"({"address_width": 39, "vcnt": 10, "default_type": "UC",
      "requests": [{"base": "0x0", "length": "0x100000000", "type": "WB"},
                   {"base": "0x8F800000", "length": "0x70800000", "type": "UC"},
                   {"base": "0xFF000000", "length": "0x1000000", "type": "WP"},
                   {"base": "0x4000000000", "length": "0x10000000", "type": "WC"},
                   {"base": "0xA0000", "length": 131072, "type": "UC"}]})");
  EXPECT_EQ(0, o.code) << o.err;
  EXPECT_EQ(
      "MTRR\tbase=0x0\tmask=0x7F80000000\ttype=WB\n"
      "MTRR\tbase=0x80000000\tmask=0x7FF0000000\ttype=WB\n"
      "MTRR\tbase=0x8F800000\tmask=0x7FFF800000\ttype=UC\n"
      "MTRR\tbase=0xFF000000\tmask=0x7FFF000000\ttype=WP\n"
      "MTRR\tbase=0x4000000000\tmask=0x7FF0000000\ttype=WC\n"
      "RANGE\t0x0\t0xA0000\tWB\n"
      "RANGE\t0xA0000\t0xC0000\tUC\n"
      "RANGE\t0xC0000\t0x8F800000\tWB\n"
      "RANGE\t0x8F800000\t0xFF000000\tUC\n"
      "RANGE\t0xFF000000\t0x100000000\tWP\n"
      "RANGE\t0x100000000\t0x4000000000\tUC\n"
      "RANGE\t0x4000000000\t0x4010000000\tWC\n"
      "RANGE\t0x4010000000\t0x8000000000\tUC\n",
      o.out);
}

// With vcnt 1, the first request takes the only register and the second gets EFI_OUT_OF_RESOURCES.
// The unaligned 0x80100 is refused with EFI_UNSUPPORTED, and the zero length with
// EFI_INVALID_PARAMETER. Exit 1 still prints the registers and a map ending at 2^36.
TEST(MtrrPlanCommand, RefusedRequestsPrintTheirStatus) {
  const Outcome o = RunPlan(R"({"address_width": 36, "vcnt": 1, "default_type": "UC",
      "requests": [{"base": "0x10000000", "length": "0x10000000", "type": "WB"},
                   {"base": "0x40000000", "length": "0x10000000", "type": "WB"},
                   {"base": "0x80100", "length": "0x3F00", "type": "UC"},
                   {"base": "0x1000", "length": "0x0", "type": "UC"}]})");
  EXPECT_EQ(1, o.code);
  EXPECT_EQ("", o.err);
  EXPECT_EQ(
      "REFUSED\tbase=0x40000000\tlength=0x10000000\ttype=WB\tEFI_OUT_OF_RESOURCES\n"
      "REFUSED\tbase=0x80100\tlength=0x3F00\ttype=UC\tEFI_UNSUPPORTED\n"
      "REFUSED\tbase=0x1000\tlength=0x0\ttype=UC\tEFI_INVALID_PARAMETER\n"
      "MTRR\tbase=0x10000000\tmask=0xFF0000000\ttype=WB\n"
      "RANGE\t0x0\t0x10000000\tUC\n"
      "RANGE\t0x10000000\t0x20000000\tWB\n"
      "RANGE\t0x20000000\t0x1000000000\tUC\n",
      o.out);
}

TEST(MtrrPlanCommand, MalformedFilesGiveOneLineAndExit2) {
  // A shared valid prefix; its vcnt of 2 is what the three-MTRR case exceeds.
  const std::string head = R"("address_width": 39, "vcnt": 2, "default_type": "WB")";
  struct Case {
    std::string json;
    std::string message;  // expected part of the error line
  };
  const Case cases[] = {
      {"{not json", "not valid JSON"},
      {"[1, 2]", "expected a JSON object"},
      {"{" + head + "}", "requests: missing"},
      {R"({"vcnt": 2, "default_type": "WB", "requests": []})", "address_width: missing"},
      {R"({"address_width": 64, "vcnt": 2, "default_type": "WB", "requests": []})", "address_width: must be between"},
      {R"({"address_width": 39, "vcnt": 256, "default_type": "WB", "requests": []})", "vcnt: must be between"},
      {R"({"address_width": 39, "vcnt": 2, "default_type": "XX", "requests": []})", "default_type: expected one of"},
      {"{" + head + R"(, "requests": [{"base": "0xZZ", "length": "0x1000", "type": "WB"}]})",
       "requests[0].base: not a hex number"},
      {"{" + head + R"(, "requests": [{"base": "100", "length": "0x1000", "type": "WB"}]})",
       "requests[0].base: expected a hex string"},
      {"{" + head + R"(, "requests": [{"base": "0x10000000000000000", "length": "0x1000", "type": "WB"}]})",
       "requests[0].base: expected a hex string of 1 to 16 digits"},
      {"{" + head + R"(, "requests": [{"base": -4096, "length": "0x1000", "type": "WB"}]})",
       "requests[0].base: expected a hex string"},
      {"{" + head + R"(, "requests": [{"base": "0x0", "lenght": "0x1000", "type": "WB"}]})",
       "requests[0].lenght: unknown key"},
      {"{" + head + R"(, "requests": [{"base": "0x0", "length": "0x1000", "type": "wb"}]})",
       "requests[0].type: expected one of"},
      {"{" + head + R"(, "requests": {}})", "requests: expected an array"},
      {"{" + head + R"(, "extra": 1, "requests": []})", "extra: unknown key"},
      {"{" + head + R"(, "variable": [{"base": "0x0", "mask": "0x7F00000000", "type": "UC"},
          {"base": "0x0", "mask": "0x7F00000000", "type": "UC"}, {"base": "0x0", "mask": "0x7F00000000", "type": "UC"}],
          "requests": []})",
       "variable: 3 MTRRs but the processor has 2"},
      {"{" + head + R"(, "variable": [{"base": "0x0", "mask": "0x7F00F00000", "type": "UC"}], "requests": []})",
       "variable[0].mask: is not a contiguous mask"},
      {"{" + head + R"(, "variable": [{"base": "0x100000", "mask": "0x7F00000000", "type": "UC"}], "requests": []})",
       "variable[0].base: is not aligned"},
      {"{" + head +
           R"(, "variable": [{"base": "0x8000000000", "mask": "0x7F00000000", "type": "UC"}], "requests": []})",
       "variable[0].base: must be 4 KiB aligned and inside the address width"},
      {"{" + head + R"(, "variable": [{"base": "0x0", "mask": "0x7F00000800", "type": "UC"}], "requests": []})",
       "variable[0].mask: must be 4 KiB aligned"},
  };
  // Every case must exit 2, print nothing on out, and give exactly one err line that starts with
  // "mtrr plan: " and contains the message.
  for (const Case& c : cases) {
    const Outcome o = RunPlan(c.json);
    EXPECT_EQ(2, o.code) << c.json;
    EXPECT_EQ("", o.out) << c.json;
    EXPECT_NE(std::string::npos, o.err.find(c.message)) << c.json << "\n got: " << o.err;
    // rfind from position 0 succeeds only if the prefix starts the string.
    EXPECT_EQ(0u, o.err.rfind("mtrr plan: ", 0)) << o.err;
    EXPECT_EQ(1, std::count(o.err.begin(), o.err.end(), '\n')) << o.err;
  }
}

// The directory does not exist, so the stream fails to open and the exact "cannot be read" line is
// expected.
TEST(MtrrPlanCommand, MissingFile) {
  std::ostringstream out, err;
  EXPECT_EQ(2, RunMtrrPlanCommand("/nonexistent/map.json", out, err));
  EXPECT_EQ("mtrr plan: /nonexistent/map.json: cannot be read\n", err.str());
  EXPECT_EQ("", out.str());
}

}  // namespace
