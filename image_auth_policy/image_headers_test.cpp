/*
 * Tests ReadImageInfo and CheckImageHeaders on images from the testimg builders. Each case starts
 * from a default image and changes one thing through its spec or its bytes. Failure cases compare
 * both the status and ImageError, which tells a read error, a format error and an unsupported
 * machine apart. Success cases compare the context with the defaults: a PE32+ x64 image with its
 * PE header at 0x80, SizeOfImage 0x3000, SizeOfHeaders 0x400 and subsystem 11. Two hand-written
 * readers cover short and failed reads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "image_auth_policy/image_info.h"
#include "image_auth_policy/test_image_builder.h"

namespace {

using testimg::BuildPe;
using testimg::BuildTe;
using testimg::Pe;
using testimg::PeLayout;
using testimg::PeSpec;
using testimg::Put16;
using testimg::Put32;
using testimg::TeLayout;
using testimg::TeSpec;
using Bytes = std::vector<UINT8>;

// The context is held by value, so its fields can still be read after Read returns.
struct Result {
  EFI_STATUS status;
  ImageContext context;
};

// Runs ReadImageInfo over the bytes with the bounded reader. ImageError starts non-zero
// to show that ReadImageInfo clears it.
Result Read(const Bytes& bytes) {
  // Points at the vector's bytes without copying them; a temporary made in the calling expression
  // lives long enough.
  ImageBuffer buffer{bytes.data(), bytes.size()};
  Result r{};
  r.context.ReadFile = BoundedImageRead;
  r.context.Handle = &buffer;
  r.context.ImageError = 0xFF;
  r.status = ReadImageInfo(&r.context);
  // The buffer is local to this function, so Handle is cleared before the context is returned,
  // which stops it pointing at the buffer.
  r.context.Handle = nullptr;
  return r;
}

// Keeps the default spec and edits only the bytes; the layout gives the offsets of the header
// fields.
Bytes PeBytes(const std::function<void(Bytes&, const PeLayout&)>& editBytes) { return Pe(nullptr, editBytes); }

Bytes Te(const std::function<void(TeSpec&)>& editSpec) {
  TeSpec spec;
  if (editSpec) editSpec(spec);
  return BuildTe(spec);
}

struct FailureCase {
  const char* what;
  // Built when the case runs, so each case gets its own image.
  std::function<Bytes()> make;
  EFI_STATUS status;
  UINT32 imageError;
};

// With the default table at 0x80 + 24 + 240 = 0x188, SizeOfHeaders 0x190 leaves (0x190 - 0x188) /
// 40 = 0 section headers. Sixteen sections need more than the 15 that fit below 0x400. SizeOfImage
// 0x1D8 leaves only 0x50 bytes, two section headers, after the table start.
TEST(ReadImageInfo, RefusesMalformedHeadersWithTheRightKind) {
  // Offsets written with Put16 and Put32 follow the PE format: l.pe + 6 is NumberOfSections, l.pe
  // + 20 is SizeOfOptionalHeader, l.optional + 56 is SizeOfImage and l.optional + 60 is
  // SizeOfHeaders. In a section header, +12 is VirtualAddress, +16 is SizeOfRawData and +20 is
  // PointerToRawData.
  const FailureCase cases[] = {
      // Data directories.
      {"PE32 with 17 data directories",
       [] {
         return Pe([](PeSpec& s) {
           s.magic = 0x10B;
           // Seventeen directories are refused with PE32 magic as well, so the directory limit
           // holds for both optional-header layouts.
           s.directoryCount = 17;
         });
       },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"optional header size disagrees with the directory count",
       [] { return PeBytes([](Bytes& b, const PeLayout& l) { Put16(b, l.pe + 20, 240 - 8); }); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"certificate table ends one byte past the buffer",
       [] {
         // Sixteen certificate bytes are built, then the stored size becomes 17. The last-byte
         // read then fails in BoundedImageRead, giving INVALID_PARAMETER with the read error
         // rather than inconsistent.
         return Pe([](PeSpec& s) { s.certificateBytes = 16; },
                   [](Bytes& b, const PeLayout& l) { Put32(b, l.Directory(4) + 4, 17); });
       },
       EFI_INVALID_PARAMETER, kImageErrorRead},
      {"certificate table address plus size beyond 32 bits",
       [] {
         return PeBytes([](Bytes& b, const PeLayout& l) {
           Put32(b, l.Directory(4), 0xFFFFFFF0);
           // 0xFFFFFFF0 + 0x20 = 0x100000010 passes 32 bits, which the header check refuses before
           // any read.
           Put32(b, l.Directory(4) + 4, 0x20);
         });
       },
       EFI_UNSUPPORTED, kImageErrorInconsistent},

      // Header sizes against the image and the file.
      {"SizeOfHeaders not below SizeOfImage",
       [] { return PeBytes([](Bytes& b, const PeLayout& l) { Put32(b, l.optional + 60, 0x3000); }); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"SizeOfHeaders inside the section table",
       [] { return PeBytes([](Bytes& b, const PeLayout& l) { Put32(b, l.optional + 60, 0x190); }); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"more sections than the headers hold",
       [] { return PeBytes([](Bytes& b, const PeLayout& l) { Put16(b, l.pe + 6, 16); }); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"section table not inside SizeOfImage",
       [] { return PeBytes([](Bytes& b, const PeLayout& l) { Put32(b, l.optional + 56, 0x1D8); }); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"SizeOfHeaders beyond the end of the file",
       [] { return PeBytes([](Bytes& b, const PeLayout& l) { Put32(b, l.optional + 60, 0x900); }); },
       EFI_INVALID_PARAMETER, kImageErrorRead},

      // Sections.
      {"section raw data starts inside the headers",
       [] { return PeBytes([](Bytes& b, const PeLayout& l) { Put32(b, l.SectionHeader(1) + 20, 0x3FF); }); },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"section address inside the headers",
       [] { return PeBytes([](Bytes& b, const PeLayout& l) { Put32(b, l.SectionHeader(0) + 12, 0x200); }); },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"section raw data one byte past the file",
       [] { return PeBytes([](Bytes& b, const PeLayout& l) { Put32(b, l.SectionHeader(1) + 16, 0x201); }); },
       EFI_INVALID_PARAMETER, kImageErrorRead},
      {"section raw data end beyond 32 bits",
       [] {
         return PeBytes([](Bytes& b, const PeLayout& l) {
           // The pointer lies above the 0x400 headers, so only the 32-bit end check catches it:
           // 0xFFFFFF00 + 0x200 = 0x100000100.
           Put32(b, l.SectionHeader(1) + 20, 0xFFFFFF00);
           Put32(b, l.SectionHeader(1) + 16, 0x200);
         });
       },
       EFI_UNSUPPORTED, kImageErrorInconsistent},

      // Not an image this firmware runs.
      {"ARM Thumb machine 0x01C2", [] { return Pe([](PeSpec& s) { s.machine = 0x01C2; }); }, EFI_UNSUPPORTED,
       kImageErrorNone},
      {"no PE signature", [] { return PeBytes([](Bytes& b, const PeLayout& l) { b[l.pe + 1] = 'X'; }); },
       EFI_UNSUPPORTED, kImageErrorNotPeOrTe},
      {"ROM magic 0x107", [] { return Pe([](PeSpec& s) { s.magic = 0x107; }); }, EFI_UNSUPPORTED, kImageErrorNotPeOrTe},
      {"shorter than a DOS header",
       [] {
         // Four bytes: the very first read, the DOS header at offset 0, already fails.
         return Bytes{'M', 'Z', 0, 0};
       },
       EFI_INVALID_PARAMETER, kImageErrorRead},
      {"e_lfanew past the end", [] { return PeBytes([](Bytes& b, const PeLayout&) { Put32(b, 0x3C, 0x10000); }); },
       EFI_INVALID_PARAMETER, kImageErrorRead},

      // TE.
      {"TE with StrippedSize 40", [] { return Te([](TeSpec& s) { s.strippedSize = 40; }); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"TE with BaseOfCode equal to StrippedSize", [] { return Te([](TeSpec& s) { s.baseOfCode = 0x188; }); },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"TE relocation directory with a size and no address", [] { return Te([](TeSpec& s) { s.relocationSize = 8; }); },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"TE debug directory with a size and no address",
       [] {
         // The TE cases start from StrippedSize 0x188, so TeAdjust is 0x160. BaseOfCode 0x2000
         // puts SizeOfHeaders at 0x1EA0, past the file, and a section at 0x100 maps to -0x60.
         Bytes b = Te(nullptr);
         // Offset 36 of the TE header is the debug directory's size; 28 bytes is one entry, left
         // with the default's zero address.
         Put32(b, 36, 28);
         return b;
       },
       EFI_UNSUPPORTED, kImageErrorInconsistent},
      {"TE section address inside the stripped headers",
       [] { return Te([](TeSpec& s) { s.sections[0].virtualAddress = 0x100; }); }, EFI_UNSUPPORTED,
       kImageErrorInconsistent},
      {"TE headers beyond the file", [] { return Te([](TeSpec& s) { s.baseOfCode = 0x2000; }); }, EFI_INVALID_PARAMETER,
       kImageErrorRead},
      {"TE for ARM Thumb", [] { return Te([](TeSpec& s) { s.machine = 0x01C2; }); }, EFI_UNSUPPORTED, kImageErrorNone},
  };
  for (const FailureCase& c : cases) {
    // Each case builds fresh bytes, and the message names the case that failed.
    const Result r = Read(c.make());
    EXPECT_EQ(c.status, r.status) << c.what;
    EXPECT_EQ(c.imageError, r.context.ImageError) << c.what;
  }
}

TEST(ReadImageInfo, ReadsPe32PlusPe32AndHeaderlessImages) {
  struct Case {
    const char* what;
    Bytes image;
    UINT64 imageAddress;
    UINT32 peHeaderOffset;
    bool relocationsStripped;
  };
  // The case with four data directories has neither a certificate nor a debug entry, so both
  // lookups are skipped.
  const Case cases[] = {
      {"PE32+", Pe(nullptr), 0x10000000, 0x80, false},
      {"PE32", Pe([](PeSpec& s) {
         // With PE32 magic, the 32-bit ImageBase read from the PE32 offset becomes ImageAddress.
         s.magic = 0x10B;
         s.imageBase = 0x00400000;
       }),
       0x00400000, 0x80, false},
      {"no MZ header: the PE header is read at offset 0", Pe([](PeSpec& s) { s.dosHeader = false; }), 0x10000000, 0,
       false},
      {"relocations stripped", Pe([](PeSpec& s) { s.characteristics = 0x0023; }), 0x10000000, 0x80, true},
      {"only four data directories", Pe([](PeSpec& s) { s.directoryCount = 4; }), 0x10000000, 0x80, false},
  };
  for (const Case& c : cases) {
    const Result r = Read(c.image);
    // ASSERT ends the test at the first case that fails and reports its ImageError.
    ASSERT_EQ(EFI_SUCCESS, r.status) << c.what << " error " << r.context.ImageError;
    const ImageContext& x = r.context;
    EXPECT_EQ(kImageErrorNone, x.ImageError) << c.what;
    EXPECT_EQ(c.imageAddress, x.ImageAddress) << c.what;
    EXPECT_EQ(0x3000u, x.ImageSize) << c.what;
    EXPECT_EQ(0x1000u, x.SectionAlignment) << c.what;
    // Zero for the case without an MZ header.
    EXPECT_EQ(c.peHeaderOffset, x.PeHeaderOffset) << c.what;
    EXPECT_EQ(0x400u, x.SizeOfHeaders) << c.what;
    EXPECT_EQ(0x8664, x.Machine) << c.what;
    EXPECT_EQ(11, x.ImageType) << c.what;
    // Characteristics 0x0023 include bit 0x0001, IMAGE_FILE_RELOCS_STRIPPED.
    EXPECT_EQ(c.relocationsStripped, x.RelocationsStripped) << c.what;
    EXPECT_FALSE(x.IsTeImage) << c.what;
  }
}

TEST(ReadImageInfo, ReadsTeImagesRelativeToTheStrippedHeaders) {
  TeSpec spec;
  spec.machine = 0xAA64;
  spec.subsystem = 12;
  const Result stripped = Read(BuildTe(spec));
  ASSERT_EQ(EFI_SUCCESS, stripped.status) << stripped.context.ImageError;
  EXPECT_TRUE(stripped.context.IsTeImage);
  // ImageBase + StrippedSize - 40 = 0x10000000 + 0x160.
  EXPECT_EQ(0x10000000u + 0x188 - 40, stripped.context.ImageAddress);
  // 0x400 - 0x188 + 40 = 0x2A0, the headers that remain in the stripped file.
  EXPECT_EQ(0x400u - 0x188 + 40, stripped.context.SizeOfHeaders);
  // The TE path writes neither ImageSize nor SectionAlignment, so they keep the zero the context
  // starts with; PeHeaderOffset is 0 because there is no MZ header.
  EXPECT_EQ(0u, stripped.context.ImageSize);
  EXPECT_EQ(0u, stripped.context.SectionAlignment);
  EXPECT_EQ(0u, stripped.context.PeHeaderOffset);
  EXPECT_EQ(0xAA64, stripped.context.Machine);
  EXPECT_EQ(12, stripped.context.ImageType);
  // The default TE relocation directory is empty.
  EXPECT_TRUE(stripped.context.RelocationsStripped);

  // The same spec with a non-empty relocation directory now reads as relocatable.
  spec.relocationAddress = 0x400;
  spec.relocationSize = 12;
  const Result relocatable = Read(BuildTe(spec));
  ASSERT_EQ(EFI_SUCCESS, relocatable.status);
  EXPECT_FALSE(relocatable.context.RelocationsStripped);
}

// A reader that always hands back fewer bytes than asked, and one that fails outright.
EFI_STATUS ShortReader(VOID* handle, UINTN offset, UINTN* size, VOID* buffer) {
  // Every request of more than one byte is shortened, so the first read, of the DOS header, comes
  // back short and gives UNSUPPORTED with ImageError 1.
  if (*size > 1) *size -= 1;
  return BoundedImageRead(handle, offset, size, buffer);
}
// The reader's own status passes through ImageReadExact unchanged.
EFI_STATUS FailingReader(VOID*, UINTN, UINTN*, VOID*) { return EFI_DEVICE_ERROR; }

TEST(CheckImageHeaders, ShortAndFailedReadsAreReadErrors) {
  const Bytes image = Pe(nullptr);
  ImageBuffer buffer{image.data(), image.size()};
  struct Case {
    const char* what;
    ImageReadFunction reader;
    EFI_STATUS status;
  };
  const Case cases[] = {{"short read", ShortReader, EFI_UNSUPPORTED}, {"failed read", FailingReader, EFI_DEVICE_ERROR}};
  for (const Case& c : cases) {
    // Zeroed here, so an ImageError of 1 afterwards was set by the check.
    ImageContext context{};
    context.ReadFile = c.reader;
    context.Handle = &buffer;
    EXPECT_EQ(c.status, CheckImageHeaders(&context)) << c.what;
    EXPECT_EQ(kImageErrorRead, context.ImageError) << c.what;
  }
  ImageContext noReader{};
  // A zeroed context has no ReadFile and is refused before any read.
  EXPECT_EQ(EFI_INVALID_PARAMETER, CheckImageHeaders(&noReader));
}

TEST(ReadImageInfo, WalksTheDebugDirectoryToTheCodeViewEntry) {
  struct Case {
    const char* what;
    Bytes image;
    EFI_STATUS status;
    UINT32 imageError;
    UINT32 codeViewOffset;
  };
  // BuildPe fills in the file offset of the debug entries.
  PeLayout peLayout;
  PeSpec withCodeView;
  withCodeView.debugTypes = {1, 2, 2};  // COFF, CodeView, CodeView: the first CodeView counts
  const Bytes pe = BuildPe(withCodeView, &peLayout);

  TeLayout teLayout;
  TeSpec teSpec;
  teSpec.debugTypes = {2};
  // FindCodeViewEntry subtracts TeAdjust from the section's raw-data pointer, so matching
  // teLayout.debugEntries shows the file offset moved by the stripped size.
  const Bytes te = BuildTe(teSpec, &teLayout);

  const Case cases[] = {
      {"PE: second entry", pe, EFI_SUCCESS, kImageErrorNone, static_cast<UINT32>(peLayout.debugEntries + 28)},
      {"TE: file offset moved by the stripped size", te, EFI_SUCCESS, kImageErrorNone,
       static_cast<UINT32>(teLayout.debugEntries)},
      {"no CodeView entry", Pe([](PeSpec& s) {
         // No type 2 entry, so the walk stops at the end of the directory with success and offset
         // 0.
         s.debugTypes = {1, 4};
       }),
       EFI_SUCCESS, kImageErrorNone, 0},
      {"directory outside every section",
       Pe([](PeSpec& s) { s.debugTypes = {2}; }, [](Bytes& b, const PeLayout& l) { Put32(b, l.Directory(6), 0x9000); }),
       EFI_SUCCESS, kImageErrorNone, 0},
      {"six data directories: no debug directory",
       Pe([](PeSpec& s) { s.directoryCount = 6; },
          [](Bytes& b, const PeLayout& l) {
            // Where a seventh directory would be, the section table names the second
            // section, whose first bytes look like a CodeView entry.
            Put32(b, l.Directory(6), 0x2000);
            // A seventh directory, if read, would give address 0x2000 and one 28-byte entry;
            // expecting offset 0 shows that it is not read.
            Put32(b, l.Directory(6) + 4, 28);
            // Offset 12 of a debug entry holds its type, and 2 is CodeView.
            Put32(b, 0x600 + 12, 2);
          }),
       EFI_SUCCESS, kImageErrorNone, 0},
      {"entries run past the file before a CodeView entry",
       Pe([](PeSpec& s) { s.debugTypes = {1}; },
          [](Bytes& b, const PeLayout& l) { Put32(b, l.Directory(6) + 4, 28 * 100); }),
       EFI_INVALID_PARAMETER, kImageErrorRead, 0},
  };
  // Address 0x9000 lies in no section, so no entry is read. One hundred 28-byte entries run past
  // the file, and the reader's INVALID_PARAMETER comes back.
  for (const Case& c : cases) {
    const Result r = Read(c.image);
    EXPECT_EQ(c.status, r.status) << c.what;
    EXPECT_EQ(c.imageError, r.context.ImageError) << c.what;
    // Stays 0 on a read failure and whenever no CodeView entry is found.
    EXPECT_EQ(c.codeViewOffset, r.context.CodeViewEntryOffset) << c.what;
  }
}

}  // namespace
