// One ACPI table file installed, through InstallAcpiTable, into a fresh table store on a
// simulated board, so that the `boardsim aml` commands walk it with the store's own SDT
// protocol. The file is checked first: what is not a table of AML is refused; a wrong
// checksum or a header Length that disagrees with the file is reported and the table is
// walked anyway.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "acpi_table_manager/table_store.h"
#include "sim/testing/host_harness.h"

class AmlTableSession {
 public:
  // Reads and installs the table in `path`. Problems that still allow a walk are reported
  // on `err`, one line each; for a file that cannot be read or is not a table of AML (a
  // DSDT, SSDT or PSDT), or a table the store refuses, one line on `err` and null.
  static std::unique_ptr<AmlTableSession> Open(const std::string& path, std::ostream& err);
  ~AmlTableSession();
  AmlTableSession(const AmlTableSession&) = delete;
  AmlTableSession& operator=(const AmlTableSession&) = delete;

  EFI_ACPI_SDT_PROTOCOL& sdt() { return store_->sdt; }
  // A new table handle on the installed table (the caller closes it); null when the pool
  // is exhausted.
  EFI_ACPI_HANDLE OpenTable();
  // Where `address` (inside the installed copy) lies in the table file.
  std::uint64_t Offset(const void* address) const;

 private:
  AmlTableSession();

  sim::testing::HostHarness harness_;
  TableStore* store_ = nullptr;
  UINTN key_ = 0;
  const UINT8* copy_ = nullptr;
};

// The prefix of every message about `path`: "boardsim aml: PATH: ".
std::string AmlMessagePrefix(const std::string& path);
