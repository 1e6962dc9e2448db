// The Authenticode digest of a 16 MiB and a 64 MiB image against OpenSSL's SHA-256 over
// the same number of bytes in one buffer (goal: a ratio of at most 1.05, reported as the
// "ratio" counter of the paired benchmark), and, on the same files, `osslsigncode verify`
// and `pesign -h` as whole processes for comparison. The images are signed with
// osslsigncode under a throw-away key when the tools are installed, so that every program
// hashes a signed image; otherwise the unsigned image is used and the process
// benchmarks report an error.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "image_auth_policy/image_digest.h"
#include "image_auth_policy/test_image_builder.h"
#include "sim/image_cmd/pool_boot_services.h"
#include "sim/signature/signature_service.h"

namespace {

namespace fs = std::filesystem;

struct BenchImage {
  std::vector<UINT8> bytes;
  fs::path file;
  bool isSigned = false;
  UINT64 hashedBytes = 0;
};

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A temporary folder for the image files and the key, removed when the program ends.
struct WorkFolder {
  fs::path path;
  WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "pecoff_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~WorkFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path WorkDir() {
  static WorkFolder folder;
  return folder.path;
}

// Counts the bytes the digest hands to the service, without hashing them.
struct ByteCounter {
  SignatureServiceProtocol protocol;  // first member: This points here
  UINT64 total;
};

EFI_STATUS EFIAPI CountRegions(SignatureServiceProtocol* This, const EFI_GUID*, UINTN count, const VOID* const*,
                               const UINTN* sizes, UINT8*) {
  for (UINTN i = 0; i < count; ++i) reinterpret_cast<ByteCounter*>(This)->total += sizes[i];
  return EFI_SUCCESS;
}

UINT64 HashedBytes(const std::vector<UINT8>& bytes) {
  ScopedPoolBootServices pool;
  ByteCounter counter{{nullptr, nullptr, CountRegions}, 0};
  ImageDigest digest{};
  const ImageBuffer buffer{bytes.data(), bytes.size()};
  if (!ComputeImageDigest(&counter.protocol, buffer, 0x80, kDigestSha256, &digest)) std::abort();
  return counter.total;
}

// A PE32+ image of `mib` MiB in four equal sections, signed when the tools allow.
const BenchImage& Image(int mib) {
  static std::map<int, BenchImage> images;
  auto it = images.find(mib);
  if (it != images.end()) return it->second;

  testimg::PeSpec spec;
  spec.sizeOfHeaders = 0x1000;
  spec.sections.clear();
  const UINT32 quarter = static_cast<UINT32>(mib) * 0x40000 - 0x400;
  for (UINT32 i = 0; i < 4; ++i)
    spec.sections.push_back(
        {0x1000 + i * (quarter + 0x1000), quarter, 0x1000 + i * quarter, quarter, static_cast<UINT8>(0x11 * (i + 1))});
  BenchImage image;
  image.bytes = testimg::BuildPe(spec);
  const fs::path dir = WorkDir();
  const fs::path unsignedFile = dir / ("image" + std::to_string(mib) + ".efi");
  std::ofstream(unsignedFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
  image.file = unsignedFile;

  const std::string d = "'" + dir.string() + "'";
  const bool keys =
      fs::exists(dir / "db.key") ||
      Run("cd " + d +
          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout db.key -out db.crt -days 2 -subj /CN=BenchSigner");
  const fs::path signedFile = dir / ("image" + std::to_string(mib) + ".signed.efi");
  if (keys && Run("osslsigncode sign -certs " + d + "/db.crt -key " + d + "/db.key -h sha256 -in '" +
                  unsignedFile.string() + "' -out '" + signedFile.string() + "'")) {
    std::ifstream in(signedFile, std::ios::binary);
    image.bytes.assign(std::istreambuf_iterator<char>(in), {});
    image.file = signedFile;
    image.isSigned = true;
  }
  image.hashedBytes = HashedBytes(image.bytes);
  return images.emplace(mib, std::move(image)).first->second;
}

void BM_AuthenticodeSha256(benchmark::State& state) {
  const BenchImage& image = Image(static_cast<int>(state.range(0)));
  ScopedPoolBootServices pool;
  const ImageBuffer buffer{image.bytes.data(), image.bytes.size()};
  ImageDigest digest{};
  for (auto _ : state) {
    if (!ComputeImageDigest(SimSignatureService(), buffer, 0x80, kDigestSha256, &digest)) {
      state.SkipWithError("digest failed");
      break;
    }
    benchmark::DoNotOptimize(digest.Value[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.hashedBytes));
  state.counters["signed"] = image.isSigned;
}

void BM_OpenSslSha256OneBuffer(benchmark::State& state) {
  const BenchImage& image = Image(static_cast<int>(state.range(0)));
  UINT8 out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    EVP_Digest(image.bytes.data(), image.hashedBytes, out, &n, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.hashedBytes));
}

// Both in one loop, alternating, so the ratio is measured under the same conditions.
void BM_AuthenticodeToOneBufferRatio(benchmark::State& state) {
  const BenchImage& image = Image(static_cast<int>(state.range(0)));
  ScopedPoolBootServices pool;
  const ImageBuffer buffer{image.bytes.data(), image.bytes.size()};
  ImageDigest digest{};
  UINT8 out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  std::chrono::steady_clock::duration regions{}, oneBuffer{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ComputeImageDigest(SimSignatureService(), buffer, 0x80, kDigestSha256, &digest);
    const auto t1 = std::chrono::steady_clock::now();
    EVP_Digest(image.bytes.data(), image.hashedBytes, out, &n, EVP_sha256(), nullptr);
    const auto t2 = std::chrono::steady_clock::now();
    regions += t1 - t0;
    oneBuffer += t2 - t1;
    benchmark::DoNotOptimize(digest.Value[0] + out[0]);
  }
  state.counters["ratio"] = static_cast<double>(regions.count()) / static_cast<double>(oneBuffer.count());
}

void Process(benchmark::State& state, const std::string& commandPrefix) {
  const BenchImage& image = Image(static_cast<int>(state.range(0)));
  if (!image.isSigned) {
    state.SkipWithError("osslsigncode/openssl not installed: no signed image");
    return;
  }
  const std::string command = commandPrefix + " '" + image.file.string() + "'";
  for (auto _ : state) {
    if (!Run(command)) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
  }
}

void BM_OsslsigncodeVerifyProcess(benchmark::State& state) {
  // The self-signed test certificate is its own trust anchor, so verification succeeds.
  Process(state, "osslsigncode verify -CAfile '" + (WorkDir() / "db.crt").string() + "' -in");
}
void BM_PesignHashProcess(benchmark::State& state) { Process(state, "pesign -h -i"); }

BENCHMARK(BM_AuthenticodeSha256)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha256OneBuffer)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuthenticodeToOneBufferRatio)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OsslsigncodeVerifyProcess)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PesignHashProcess)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
