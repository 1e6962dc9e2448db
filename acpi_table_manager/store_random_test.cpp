// A seeded random sequence of a few thousand installations and uninstallations, with the
// published tables walked and compared against a model of what should be installed
// after every operation.
#include <random>

#include "acpi_table_manager/store_test_fixture.h"

namespace store_test {
namespace {

enum class Kind { kOrdinary, kFadt, kFacs, kDsdt };

struct ModelTable {
  UINTN key;
  Kind kind;
  Bytes bytes;  // as installed; the store's copy differs only in its checksum (and an FADT's links)
};

class RandomSequence : public StoreTest {
 protected:
  const ModelTable* Find(Kind kind) const {
    for (const ModelTable& m : model_)
      if (m.kind == kind) return &m;
    return nullptr;
  }

  // Everything the operating system and the SDT protocol see agrees with the model.
  void Verify(int step) {
    const sim::AcpiCheck c = Check();
    ASSERT_TRUE(c.ok()) << "step " << step;

    std::vector<const ModelTable*> ordinary;
    for (const ModelTable& m : model_)
      if (m.kind == Kind::kOrdinary) ordinary.push_back(&m);
    ASSERT_EQ(ordinary.size(), c.entries.size()) << "step " << step;
    for (std::size_t i = 0; i < ordinary.size(); ++i) {
      ASSERT_EQ(Address(ordinary[i]->key), c.entries[i].address) << "step " << step << " entry " << i;
      const auto* copy = reinterpret_cast<const UINT8*>(c.entries[i].address);
      const Bytes& b = ordinary[i]->bytes;
      ASSERT_EQ(b.size(), c.entries[i].length) << "step " << step;
      ASSERT_EQ(0, std::memcmp(copy, b.data(), 9)) << "step " << step;
      ASSERT_EQ(0, std::memcmp(copy + 10, b.data() + 10, b.size() - 10)) << "step " << step;
    }
    const std::pair<Kind, const std::optional<sim::AcpiTableRef>*> linked[] = {
        {Kind::kFadt, &c.fadt}, {Kind::kFacs, &c.facs}, {Kind::kDsdt, &c.dsdt}};
    for (const auto& [kind, ref] : linked) {
      const ModelTable* m = Find(kind);
      ASSERT_EQ(m != nullptr, ref->has_value()) << "step " << step;
      // Without the FADT nothing links the FACS and DSDT; the checker then cannot see them.
      if (m != nullptr) ASSERT_EQ(Address(m->key), (*ref)->address) << "step " << step;
      if (kind == Kind::kFadt && m == nullptr) break;
    }

    std::vector<UINTN> keys;
    EFI_ACPI_SDT_HEADER* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    for (UINTN i = 0; !EfiError(store_->sdt.GetAcpiTable(i, &table, &version, &key)); ++i) keys.push_back(key);
    std::vector<UINTN> expected;
    for (const ModelTable& m : model_) expected.push_back(m.key);
    ASSERT_EQ(expected, keys) << "step " << step;
  }

  std::vector<ModelTable> model_;
};

TEST_F(RandomSequence, ThreeThousandOperationsKeepEveryLinkAndChecksum) {
  std::mt19937_64 rng(20240611);
  auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
  const char* const signatures[] = {"SSDT", "APIC", "MCFG", "HPET", "OEMX", "UEFI", "BGRT"};
  UINTN nextKey = 1;
  std::size_t largest = 0;
  std::vector<UINTN> gone;

  constexpr int kSteps = 3000;
  for (int step = 0; step < kSteps; ++step) {
    // Grow past two enlargements of the root tables first, then churn, then drain.
    const int installPercent = step < 1200 ? 72 : step < 2400 ? 50 : 25;
    if (chance(installPercent) || model_.empty()) {
      Kind kind = Kind::kOrdinary;
      if (chance(12)) kind = static_cast<Kind>(1 + rng() % 3);
      Bytes table;
      switch (kind) {
        case Kind::kOrdinary:
          table = t::Table(signatures[rng() % 7], static_cast<UINT32>(36 + rng() % 400), static_cast<UINT32>(step));
          break;
        case Kind::kFadt:
          table = t::Fadt(rng() % 2 ? 276 : 116);
          break;
        case Kind::kFacs:
          table = t::Facs(static_cast<UINT32>(64 + rng() % 64));
          break;
        case Kind::kDsdt:
          table = t::Dsdt(t::SampleAml());
          break;
      }
      UINTN key = 0;
      const EFI_STATUS s = TryInstall(table, &key);
      ASSERT_EQ(nextKey, key) << "step " << step;
      ++nextKey;
      if (kind != Kind::kOrdinary && Find(kind) != nullptr) {
        ASSERT_EQ(EFI_ACCESS_DENIED, s) << "step " << step;
        gone.push_back(key);
      } else {
        ASSERT_EQ(EFI_SUCCESS, s) << "step " << step;
        model_.push_back({key, kind, table});
      }
    } else if (chance(90)) {
      const std::size_t at = rng() % model_.size();
      ASSERT_EQ(EFI_SUCCESS, Uninstall(model_[at].key)) << "step " << step;
      gone.push_back(model_[at].key);
      model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      const UINTN key = gone.empty() || chance(50) ? nextKey + 1000 : gone[rng() % gone.size()];
      ASSERT_EQ(EFI_NOT_FOUND, Uninstall(key)) << "step " << step;
    }
    largest = std::max(largest, model_.size());
    Verify(step);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(largest, 2 * kRootGrowStep);  // the sequence went past two enlargements
  EXPECT_GE(store_->maxEntries, 3 * kRootGrowStep);
}

}  // namespace
}  // namespace store_test
