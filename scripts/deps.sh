#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build clang lld llvm libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libsqlite3-dev zlib1g-dev nlohmann-json3-dev libcli11-dev
  acpica-tools dmidecode python3 python3-pefile binutils libxml2-dev
  osslsigncode sbsigntool pesign openssl tpm2-tools efitools
  libunicorn-dev libzydis-dev gdb
  # boardsim os-check: Linux under qemu's legacy BIOS (installed without recommends: never
  # a UEFI firmware image), a static busybox for the init and cpio for the initrd tests.
  qemu-system-x86 linux-image-amd64 busybox-static cpio
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
