// Records of the image execution information table and the "db" authority locator, on
// the simulated configuration table.
#include "image_auth_policy/execution_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "image_auth_policy/image_digest.h"
#include "image_auth_policy/test_execution_table.h"
#include "image_auth_policy/test_minimal_firmware.h"
#include "image_auth_policy/test_signature_lists.h"
#include "sim/board/default_board.h"
#include "sim/testing/host_harness.h"
#include "support/frame/driver_frame.h"
#include "support/uefi/image_security.h"

namespace {

using testsig::Bytes;

// PciRoot(0) followed by the end node.
const std::uint8_t kPath[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A,
                              0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
// Every record made through Record points at this path, which is why records[0].path is compared
// with these sixteen bytes.
const auto* kDevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(kPath);

class ExecutionInfoTest : public ::testing::Test {
 protected:
  // Parses what the simulated core holds under the image security database GUID. The tests compare
  // counts before and after a call to see what that call added.
  std::vector<testsig::ExecutionRecord> Records() {
    return testsig::ReadExecutionTable(h_.core().ConfigurationTable(kImageSecurityDatabaseGuid));
  }
  // Wraps a non-empty digest in a SHA-256 signature list. An empty digest passes a null list with
  // size 0, which the tests use to make digest-less refusals. The list is freed right after the
  // call.
  void Record(UINT32 action, const CHAR16* name, const Bytes& digest) {
    VOID* list = digest.empty() ? nullptr : BuildSignatureList(digest.data(), digest.size(), kCertSha256Guid);
    RecordImageExecution(action, name, kDevicePath, list, list == nullptr ? 0 : SignatureListSizeOf(list));
    if (list != nullptr) gBS->FreePool(list);
  }

  // Each test gets a fresh harness, so the execution table starts without records and the first
  // Record yields a count of 1.
  sim::testing::HostHarness h_{sim::DefaultBoard()};
};

// For five data bytes the list is laid out as follows: the 16-byte type GUID, then three 32-bit
// fields 49 (whole list), 0 (header size) and 21 (16-byte owner + 5 data bytes), then a zero owner
// at 28 and the data at 44. The total is 28 + 16 + 5 = 49.
TEST_F(ExecutionInfoTest, BuiltSignatureListHoldsOneEntryWithAZeroOwner) {
  const Bytes data = {1, 2, 3, 4, 5};
  auto* list = static_cast<std::uint8_t*>(BuildSignatureList(data.data(), data.size(), kCertX509Guid));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(0, std::memcmp(list, &kCertX509Guid, 16));
  EXPECT_EQ(49u, SignatureListSizeOf(list));
  const std::uint32_t expected[] = {49, 0, 21};
  EXPECT_EQ(0, std::memcmp(list + 16, expected, 12));
  EXPECT_EQ(Bytes(16, 0), Bytes(list + 28, list + 44));
  EXPECT_EQ(data, Bytes(list + 44, list + 49));
  gBS->FreePool(list);
}

// A record is dropped only when action, name and digest all match an earlier one. Changing the
// digest or the name each adds a record, so three stand after the first four calls.
TEST_F(ExecutionInfoTest, SameRefusalWithTheSameDigestIsRecordedOnce) {
  Record(1, u"PciRoot(0x0)", Bytes(32, 0xAA));
  Record(1, u"PciRoot(0x0)", Bytes(32, 0xAA));
  ASSERT_EQ(1u, Records().size());
  Record(1, u"PciRoot(0x0)", Bytes(32, 0xAB));  // another digest
  Record(1, u"Other", Bytes(32, 0xAA));         // another name
  ASSERT_EQ(3u, Records().size());
  // Without a digest every refusal is a record of its own.
  Record(0, u"PciRoot(0x0)", {});
  Record(13, u"PciRoot(0x0)", {});
  // The same action and name with no list still make a second record: 3 + 3 = 6.
  Record(13, u"PciRoot(0x0)", {});
  const auto records = Records();
  ASSERT_EQ(6u, records.size());
  EXPECT_EQ(13u, records[5].action);
  EXPECT_TRUE(records[5].list.empty());
  EXPECT_EQ(Bytes(kPath, kPath + sizeof(kPath)), records[0].path);
  // The record size is 8 fixed bytes, plus 26 for "PciRoot(0x0)" as 13 UTF-16 units including the
  // terminator, plus the 16-byte path, plus a 76-byte list (28 + 16 owner + 32 digest).
  EXPECT_EQ(8u + 26 + sizeof(kPath) + 76, records[0].infoSize);
}

TEST_F(ExecutionInfoTest, RecordWithoutANameHasTwoZeroBytesAndNoDuplicateCheck) {
  Record(1, nullptr, Bytes(32, 0xAA));
  Record(1, nullptr, Bytes(32, 0xAA));
  const auto records = Records();
  ASSERT_EQ(2u, records.size());
  EXPECT_TRUE(records[0].name.empty());
  // 8 + 2 + 16 + 76 bytes, where the 2 bytes are the lone terminator of the empty name.
  EXPECT_EQ(8u + 2 + sizeof(kPath) + 76, records[0].infoSize);
  // No device path: nothing is recorded.
  RecordImageExecution(1, u"x", nullptr, nullptr, 0);
  EXPECT_EQ(2u, Records().size());
}

// Each path lies in a heap block of exactly its size, so a walk past it is caught by the
// address sanitizer.
std::unique_ptr<std::uint8_t[]> HeapCopy(const Bytes& bytes) {
  auto block = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

// A six-byte node placed ahead of every test tail. With the end node right after it, the whole
// path is 6 + 4 = 10 bytes.
const Bytes kPciNode = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1C};

struct PathCase {
  const char* what;
  Bytes tail;  // after the PCI node
};
// No tail reaches a proper end. A type-0 node stops the walk, and node lengths 0 to 3 are shorter
// than the four-byte node header. Each block holds exactly these bytes, so any read beyond them
// leaves the heap block.
const PathCase kMalformedPaths[] = {
    {"type 0 node", {0x00, 0x01, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
    {"empty node", {0x01, 0x01, 0x00, 0x00}},
    {"node of length 1", {0x01, 0x01, 0x01, 0x00}},
    {"node of length 2", {0x01, 0x01, 0x02, 0x00}},
    {"node of length 3", {0x01, 0x01, 0x03, 0x00}},
};

// RecordedDevicePathSize returns the byte count through the end node for a well-formed path and 0
// for each malformed one.
TEST_F(ExecutionInfoTest, DevicePathSizeOfWholeAndMalformedPaths) {
  EXPECT_EQ(sizeof(kPath), RecordedDevicePathSize(kDevicePath));
  Bytes whole = kPciNode;
  whole.insert(whole.end(), {0x7F, 0xFF, 0x04, 0x00});
  // The temporary heap block lives until the end of the full expression, so the pointer stays
  // valid during the call.
  EXPECT_EQ(10u, RecordedDevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(HeapCopy(whole).get())));
  for (const PathCase& c : kMalformedPaths) {
    SCOPED_TRACE(c.what);
    Bytes bytes = kPciNode;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(0u, RecordedDevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(HeapCopy(bytes).get())));
  }
}

// A malformed path is recorded as a lone end node with an empty name, and never with bytes
// from beyond the path; the duplicate check still applies to its digest list.
TEST_F(ExecutionInfoTest, MalformedPathIsRecordedAsAnEndNodeWithoutAName) {
  const Bytes endNode = {0x7F, 0xFF, 0x04, 0x00};
  for (const PathCase& c : kMalformedPaths) {
    SCOPED_TRACE(c.what);
    Bytes bytes = kPciNode;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    const auto block = HeapCopy(bytes);
    const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(block.get());
    // Records accumulate across iterations, so each case checks only the one record its call adds.
    const std::size_t before = Records().size();
    RecordImageExecution(1, u"named anyway", path, nullptr, 0);
    const auto records = Records();
    ASSERT_EQ(before + 1, records.size());
    EXPECT_TRUE(records.back().name.empty());
    EXPECT_EQ(endNode, records.back().path);
    // 8 fixed bytes, 2 for the empty name, and 4 for the end node; no list was passed.
    EXPECT_EQ(8u + 2 + 4, records.back().infoSize);
  }
}

TEST_F(ExecutionInfoTest, CertificateListRecordsOnlyTheWholeRecordsItHolds) {
  const Bytes first = {0x30, 0x01, 0xAA};
  const Bytes second = {0x30, 0x02, 0xBB, 0xCC};
  // The layout is a count byte followed by 12-byte records (4-byte size, 8-byte address of the
  // certificate bytes). Here that is 1 + 2 * 12 + 11 = 36 bytes.
  Bytes buffer = {3};  // promises three certificates
  for (const Bytes* c : {&first, &second}) {
    const std::uint32_t size = static_cast<std::uint32_t>(c->size());
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(c->data());
    buffer.insert(buffer.end(), reinterpret_cast<const std::uint8_t*>(&size),
                  reinterpret_cast<const std::uint8_t*>(&size) + 4);
    buffer.insert(buffer.end(), reinterpret_cast<const std::uint8_t*>(&address),
                  reinterpret_cast<const std::uint8_t*>(&address) + 8);
  }
  buffer.insert(buffer.end(), 11, 0xEE);  // 11 bytes: not a whole third record
  // Each whole record becomes its own X.509 signature list under action 9, with the certificate
  // bytes at offset 44, after the 28-byte header and 16-byte owner.
  RecordCertificateList(buffer.data(), buffer.size(), 9, u"img", kDevicePath);
  const auto records = Records();
  ASSERT_EQ(2u, records.size());
  for (std::size_t i = 0; i < 2; ++i) {
    const Bytes& c = i == 0 ? first : second;
    EXPECT_EQ(9u, records[i].action);
    EXPECT_EQ(0, std::memcmp(records[i].list.data(), &kCertX509Guid, 16));
    EXPECT_EQ(c, Bytes(records[i].list.begin() + 44, records[i].list.end()));
  }
}

// The first call installs a two-value table. The second call rewrites both values in that same
// table, which keeps its address.
TEST_F(ExecutionInfoTest, AuthorityLocatorIsCreatedOnceAndOverwritten) {
  EXPECT_EQ(nullptr, h_.core().ConfigurationTable(kDbAuthorityLocatorTableGuid));
  PublishAuthorityLocator(0x1234, 0x345);
  const auto* table = static_cast<const std::uint32_t*>(h_.core().ConfigurationTable(kDbAuthorityLocatorTableGuid));
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(0x1234u, table[0]);
  EXPECT_EQ(0x345u, table[1]);
  PublishAuthorityLocator(0x28, 0x400);
  EXPECT_EQ(table, h_.core().ConfigurationTable(kDbAuthorityLocatorTableGuid));
  EXPECT_EQ(0x28u, table[0]);
  EXPECT_EQ(0x400u, table[1]);
}

}  // namespace

namespace {

// A configuration table with no room left: the record is dropped whole, nothing leaks
// and no entry points at freed memory.
TEST(ExecutionInfoWithoutRoom, AFailedInstallationRecordsNothing) {
  testsig::MinimalFirmware firmware;
  // Eight GUIDs differing in their last byte fill the minimal firmware's table before the record
  // is attempted.
  for (int i = 0; i < 8; ++i) {
    EFI_GUID guid = "11111111-0000-0000-0000-000000000000"_guid;
    guid.Data4[7] = static_cast<UINT8>(i);
    ASSERT_EQ(EFI_SUCCESS, gBS->InstallConfigurationTable(&guid, std::malloc(8)));
  }
  const Bytes digest(32, 0xAA);
  VOID* list = BuildSignatureList(digest.data(), digest.size(), kCertSha256Guid);
  RecordImageExecution(1, u"img", kDevicePath, list, SignatureListSizeOf(list));
  gBS->FreePool(list);
  // The installation failed, so no entry exists under the execution table GUID.
  EXPECT_EQ(nullptr, firmware.ConfigurationTable(kImageSecurityDatabaseGuid));
}

}  // namespace
