// `boardsim os-check OUTDIR [--baseline TABLEDIR]`: boots Debian's Linux kernel under qemu
// (TCG, the default legacy BIOS, busybox as init in a generated initrd) with the ACPI
// tables and SMBIOS structures a boot published in OUTDIR, and reports what the kernel made
// of them, against a boot with the baseline's tables.
#pragma once

#include <iosfwd>
#include <string>

namespace sim {

struct OsCheckArgs {
  std::string out_dir;
  std::string baseline;  // a directory of table files or an acpidump text file; empty: none
  std::string kernel;    // empty: the newest /boot/vmlinuz-*
  std::string busybox = "/bin/busybox";
  std::string qemu = "qemu-system-x86_64";
  unsigned timeout_s = 300;  // per qemu run
  unsigned max_processors = 16;
};

// Exit status: 0 when the kernel reached init and no error is new against the baseline,
// 1 when one is or the kernel did not reach init, 2 for bad arguments or missing tools
// and files. The logs go to OUTDIR/os-check/.
int RunOsCheck(const OsCheckArgs& args, std::ostream& out, std::ostream& err);

}  // namespace sim
