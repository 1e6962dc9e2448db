// The authorization decision end to end on a 16 MiB and a 64 MiB signed image, with a
// "db" of 20 certificates (the signer's CA last) and a "dbx" of 500 SHA-256 hashes, the
// size of a current revocation list. Goal: at most 1.15 times one SHA-256 pass over the
// image plus one PKCS#7 verification, both measured in the same loop ("ratio" counter of
// BM_VerifyToBaselineRatio). For comparison, sbverify and osslsigncode verify of the same
// file as whole processes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "image_auth_policy/auth_state.h"
#include "image_auth_policy/signature_match.h"
#include "image_auth_policy/test_image_builder.h"
#include "image_auth_policy/test_minimal_firmware.h"
#include "image_auth_policy/test_signature_lists.h"
#include "image_auth_policy/verify_image.h"
#include "sim/signature/signature_service.h"
#include "support/uefi/image_security.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct WorkFolder {
  fs::path path;
  WorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "verify_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~WorkFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& Dir() {
  static WorkFolder folder;
  return folder.path;
}
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Keys and databases, made once: a CA and a signer under it; 19 unrelated certificates
// (EC keys, quick to make) before the CA in "db"; 500 random SHA-256 hashes in "dbx".
struct Databases {
  bool ok = false;
  Bytes db, dbx, caDer;
};
const Databases& Keys() {
  static Databases d = [] {
    Databases k;
    const std::string cd = "cd " + Q(Dir()) + " && ";
    if (!Run(cd + "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=BenchCA "
                  "-addext basicConstraints=critical,CA:TRUE") ||
        !Run(cd + "openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -subj /CN=BenchSigner") ||
        !Run(cd + "openssl x509 -req -in s.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out s.crt -days 2") ||
        !Run(cd + "openssl x509 -in ca.crt -outform DER -out ca.der"))
      return k;
    std::vector<Bytes> certificates;
    for (int i = 0; i < 19; ++i) {
      const std::string n = "filler" + std::to_string(i);
      if (!Run(cd + "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + n + ".key -out " +
               n + ".crt -days 2 -subj /CN=" + n + " && openssl x509 -in " + n + ".crt -outform DER -out " + n +
               ".der"))
        return k;
      certificates.push_back(Read(Dir() / (n + ".der")));
    }
    k.caDer = Read(Dir() / "ca.der");
    std::vector<Bytes> lists;
    for (const Bytes& c : certificates) lists.push_back(testsig::SignatureList(kCertX509Guid, {c}));
    lists.push_back(testsig::SignatureList(kCertX509Guid, {k.caDer}));
    k.db = testsig::Concat(lists);
    std::vector<Bytes> hashes(500, Bytes(32));
    for (Bytes& h : hashes) RAND_bytes(h.data(), static_cast<int>(h.size()));
    k.dbx = testsig::SignatureList(kCertSha256Guid, hashes);
    k.ok = true;
    return k;
  }();
  return d;
}

struct SignedImage {
  Bytes bytes;
  fs::path file;
  Bytes signature;  // the PKCS#7 blob
  Bytes digest;     // its SHA-256 Authenticode digest
};

// A PE32+ image of `mib` MiB in four sections, signed with osslsigncode; empty bytes when
// the tools are missing.
const SignedImage& Image(int mib) {
  static std::map<int, SignedImage> images;
  if (auto it = images.find(mib); it != images.end()) return it->second;
  SignedImage image;
  testimg::PeSpec spec;
  spec.sizeOfHeaders = 0x1000;
  spec.sections.clear();
  const UINT32 quarter = static_cast<UINT32>(mib) * 0x40000 - 0x400;
  for (UINT32 i = 0; i < 4; ++i)
    spec.sections.push_back(
        {0x1000 + i * (quarter + 0x1000), quarter, 0x1000 + i * quarter, quarter, static_cast<UINT8>(0x11 * (i + 1))});
  const Bytes raw = testimg::BuildPe(spec);
  const fs::path in = Dir() / ("image" + std::to_string(mib) + ".efi");
  const fs::path out = Dir() / ("image" + std::to_string(mib) + ".signed.efi");
  const fs::path p7 = Dir() / ("image" + std::to_string(mib) + ".p7");
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  if (Keys().ok &&
      Run("osslsigncode sign -certs " + Q(Dir() / "s.crt") + " -key " + Q(Dir() / "s.key") + " -h sha256 -in " + Q(in) +
          " -out " + Q(out)) &&
      Run("osslsigncode extract-signature -in " + Q(out) + " -out " + Q(p7))) {
    image.bytes = Read(out);
    image.file = out;
    image.signature = Read(p7);
    ImageDigest digest{};
    testsig::MinimalFirmware firmware;
    if (ComputeImageDigest(SimSignatureService(), ImageBuffer{image.bytes.data(), image.bytes.size()}, 0x80,
                           kDigestSha256, &digest))
      image.digest.assign(digest.Value, digest.Value + 32);
  }
  return images.emplace(mib, std::move(image)).first->second;
}

const std::uint8_t kFilePath[] = {0x04, 0x04, 0x0C, 0x00, 'i', 0, 'm', 0, 'g', 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};

// The firmware services and the armed state, with the databases in place.
struct Armed {
  testsig::MinimalFirmware firmware;
  Armed() {
    firmware.SetVariable(u"db", Keys().db);
    firmware.SetVariable(u"dbx", Keys().dbx);
    ImageAuthStateReset();
    gImageAuth.SignatureService = SimSignatureService();
  }
};

EFI_STATUS Verify(SignedImage& image) {
  return VerifyImage(0, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(kFilePath), image.bytes.data(),
                     image.bytes.size(), 0);
}

// One PKCS#7 verification as the decision asks for it: parse, verify with the trusted
// CA and the digest, close.
bool Pkcs7Verify(const SignedImage& image) {
  SignatureServiceProtocol* s = SimSignatureService();
  VOID* digest = const_cast<std::uint8_t*>(image.digest.data());
  UINTN size = image.digest.size();
  const bool ok = s->Pkcs7Operation(s, image.signature.data(), image.signature.size(), Keys().caDer.data(),
                                    Keys().caDer.size(), &digest, &size, kPkcs7VerifyTrusted, 3) == EFI_SUCCESS;
  s->Pkcs7Operation(s, nullptr, 0, nullptr, 0, nullptr, nullptr, kPkcs7Close, 0);
  return ok;
}

void Sha256(const SignedImage& image) {
  std::uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(image.bytes.data(), image.bytes.size(), out, &n, EVP_sha256(), nullptr);
  benchmark::DoNotOptimize(out[0]);
}

void BM_VerifyImage(benchmark::State& state) {
  SignedImage& image = const_cast<SignedImage&>(Image(static_cast<int>(state.range(0))));
  if (image.bytes.empty()) return state.SkipWithError("openssl/osslsigncode not installed");
  Armed armed;
  for (auto _ : state)
    if (Verify(image) != EFI_SUCCESS) return state.SkipWithError("the image was refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.bytes.size()));
}

void BM_Sha256OnePass(benchmark::State& state) {
  const SignedImage& image = Image(static_cast<int>(state.range(0)));
  if (image.bytes.empty()) return state.SkipWithError("openssl/osslsigncode not installed");
  for (auto _ : state) Sha256(image);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.bytes.size()));
}

void BM_Pkcs7Verification(benchmark::State& state) {
  const SignedImage& image = Image(16);
  if (image.bytes.empty()) return state.SkipWithError("openssl/osslsigncode not installed");
  for (auto _ : state)
    if (!Pkcs7Verify(image)) return state.SkipWithError("the signature did not verify");
}

// Processor time of this thread: on a shared machine wall time mostly measures the wait
// for a processor.
std::chrono::nanoseconds ThreadTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The decision and the baseline alternating in one loop, so the ratio (of processor
// time) is measured under the same conditions.
void BM_VerifyToBaselineRatio(benchmark::State& state) {
  SignedImage& image = const_cast<SignedImage&>(Image(static_cast<int>(state.range(0))));
  if (image.bytes.empty()) return state.SkipWithError("openssl/osslsigncode not installed");
  Armed armed;
  std::chrono::nanoseconds verify{}, baseline{};
  for (auto _ : state) {
    const auto t0 = ThreadTime();
    if (Verify(image) != EFI_SUCCESS) return state.SkipWithError("the image was refused");
    const auto t1 = ThreadTime();
    Sha256(image);
    if (!Pkcs7Verify(image)) return state.SkipWithError("the signature did not verify");
    const auto t2 = ThreadTime();
    verify += t1 - t0;
    baseline += t2 - t1;
  }
  state.counters["ratio"] = static_cast<double>(verify.count()) / static_cast<double>(baseline.count());
}

void Process(benchmark::State& state, const std::string& prefix) {
  const SignedImage& image = Image(static_cast<int>(state.range(0)));
  if (image.bytes.empty()) return state.SkipWithError("openssl/osslsigncode not installed");
  const std::string command = prefix + " " + Q(image.file);
  for (auto _ : state)
    if (!Run(command)) return state.SkipWithError(("failed: " + command).c_str());
}

void BM_SbverifyProcess(benchmark::State& state) { Process(state, "sbverify --cert " + Q(Dir() / "ca.crt")); }
void BM_OsslsigncodeVerifyProcess(benchmark::State& state) {
  Process(state, "osslsigncode verify -CAfile " + Q(Dir() / "ca.crt") + " -in");
}

BENCHMARK(BM_VerifyImage)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256OnePass)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pkcs7Verification)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyToBaselineRatio)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SbverifyProcess)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OsslsigncodeVerifyProcess)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
