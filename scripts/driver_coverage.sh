#!/usr/bin/env bash
# Line coverage of the eight drivers' host images over inputs of the whole-boot fuzzer:
# builds the host images and boardsim with source-based coverage in build-cov/, boots each
# input with `boardsim boot --fuzz-input` and prints llvm-cov's report of the driver folders.
#   scripts/driver_coverage.sh [INPUT_DIR...]   (default: fuzz/whole_boot/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
inputs=("$@")
((${#inputs[@]})) || inputs=(fuzz/whole_boot/corpus)
drivers=(AmlNamePatcher PlatformServices ImageAuthPolicy HotPlugPadding AcpiFixups AcpiTableManager SetupDefaults
  EntryListFilter)

cmake -S . -B build-cov -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFW_SANITIZE=OFF -DFW_FUZZ=OFF -DFW_COVERAGE=ON >/dev/null
cmake --build build-cov -j "${JOBS:-$(nproc)}" --target boardsim acpi_tables image_source_samples "${drivers[@]/%/_host}" >/dev/null

profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
count=0
for dir in "${inputs[@]}"; do
  for input in "$dir"/*; do
    [[ -f "$input" ]] || continue
    LLVM_PROFILE_FILE="$profiles/%m-%p.profraw" build-cov/bin/boardsim boot --fuzz-input "$input" \
      --out "$profiles/out" >/dev/null 2>&1 || true
    count=$((count + 1))
  done
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
objects=()
for d in "${drivers[@]}"; do objects+=(-object "build-cov/lib/$d.so"); done
echo "driver line coverage over $count inputs:"
llvm-cov report -instr-profile "$profiles/merged.profdata" "${objects[@]:1}" \
  aml_name_patcher platform_services image_auth_policy hot_plug_padding acpi_fixups acpi_table_manager \
  setup_defaults entry_list_filter -ignore-filename-regex='(_test|test_|testing/)' | tail -n 1
