// fvpack: builds the platform's firmware volume from the firmware images and their
// dependency expressions, and reports image and volume sizes against the size goals.
//   fvpack pack --out FILE --version TEXT --build N --driver NAME=GUID,IMAGE.efi,FILE.depex ...
//   fvpack sizes FILE          (reports OVER for a missed goal; fails only on an unreadable volume)
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "sim/board/guid_text.h"
#include "sim/fv/ffs_layout.h"
#include "sim/fv/volume_reader.h"
#include "sim/fv/volume_writer.h"
#include "sim/util/read_file.h"

namespace {

// Goal for one image, judged on its PE32 section body only: 64 * 1024 = 65536 bytes.
constexpr std::size_t kImageGoal = 64 * 1024;
// Goal for the whole volume, judged on its length, so headers, pad files and free space count
// towards it, not just the images.
constexpr std::size_t kTotalGoal = 256 * 1024;

// Splits on the first '=' and on the next two commas after it. For example,
// "Foo=GUID,a.efi,b.depex" gives the name "Foo", GUID text between '=' and the first comma, an
// image path between the commas, and a depex path that is the rest. Both files are read whole into
// the DriverFile.
bool ParseDriver(const std::string& spec, sim::fv::DriverFile* file, std::string* error) {
  const auto eq = spec.find('=');
  // The search starts at '=', so a comma before it stays part of the name.
  const auto c1 = spec.find(',', eq == std::string::npos ? 0 : eq);
  const auto c2 = c1 == std::string::npos ? c1 : spec.find(',', c1 + 1);
  if (eq == std::string::npos || c1 == std::string::npos || c2 == std::string::npos) {
    *error = "driver must be NAME=GUID,IMAGE,DEPEX: " + spec;
    return false;
  }
  file->ui_name = spec.substr(0, eq);
  const auto guid = sim::ParseGuidText(spec.substr(eq + 1, c1 - eq - 1));
  if (!guid) {
    *error = "bad file GUID in " + spec;
    return false;
  }
  file->name = *guid;
  std::string why;
  // Because of ||, the depex is read only if the image read succeeded, and `why` holds the message
  // of whichever read failed.
  if (!sim::ReadWholeFile(spec.substr(c1 + 1, c2 - c1 - 1), &file->pe32, &why) ||
      !sim::ReadWholeFile(spec.substr(c2 + 1), &file->depex, &why)) {
    *error = why;
    return false;
  }
  return true;
}

// Exit codes: 2 for a malformed --driver, 1 when the writer or the output file fails, 0 otherwise.
// Files keep command-line order, and every file gets the same version and build.
int Pack(const std::string& out_path, const std::string& version, std::uint16_t build,
         const std::vector<std::string>& drivers) {
  std::vector<sim::fv::DriverFile> files;
  std::string error;
  for (const std::string& spec : drivers) {
    sim::fv::DriverFile f;
    if (!ParseDriver(spec, &f, &error)) {
      std::cerr << "fvpack: " << error << "\n";
      return 2;
    }
    f.version = version;
    f.build = build;
    files.push_back(std::move(f));
  }
  std::vector<std::uint8_t> volume;
  if (!sim::fv::WriteFirmwareVolume(files, sim::fv::kDefaultBlockSize, &volume, &error)) {
    std::cerr << "fvpack: " << error << "\n";
    return 1;
  }
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(volume.data()), static_cast<std::streamsize>(volume.size()));
  // A failed open or write leaves the stream's fail state set, so this one test catches all three.
  if (!out.flush()) {
    std::cerr << "fvpack: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}

std::string KiB(std::size_t bytes) {
  char text[32];
  // Width 7 with one decimal place; for example, 4099 bytes prints as "    4.0 KiB".
  std::snprintf(text, sizeof text, "%7.1f KiB", bytes / 1024.0);
  return text;
}

// Exit codes: 2 when the file cannot be read, 1 when the volume is malformed, and 0 otherwise,
// even when a goal is missed.
int Sizes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!sim::ReadWholeFile(path, &bytes, &error)) {
    std::cerr << "fvpack: " << error << "\n";
    return 2;
  }
  const auto fv = sim::fv::ReadFirmwareVolume(bytes, &error);
  if (!fv) {
    std::cerr << "fvpack: " << path << ": " << error << "\n";
    return 1;
  }
  std::size_t total = 0;
  bool over = false;
  std::printf("%-20s %9s %13s  goal <= %s each\n", "image", "bytes", "", KiB(kImageGoal).c_str());
  for (const sim::fv::FfsFile& f : fv->files) {
    const sim::fv::Section* pe = f.Find(sim::fv::kSectionPe32);
    // A file without a PE32 section counts as 0 bytes and always prints "ok".
    const std::size_t size = pe == nullptr ? 0 : pe->body.size();
    total += size;
    over = over || size > kImageGoal;
    std::printf("%-20s %9zu %s  %s\n", f.UiName().c_str(), size, KiB(size).c_str(), size > kImageGoal ? "OVER" : "ok");
  }
  over = over || fv->length > kTotalGoal;
  std::printf("%-20s %9zu %s\n", "all images", total, KiB(total).c_str());
  std::printf("%-20s %9llu %s  goal <= %s: %s\n", "firmware volume", static_cast<unsigned long long>(fv->length),
              KiB(fv->length).c_str(), KiB(kTotalGoal).c_str(), fv->length > kTotalGoal ? "OVER" : "ok");
  if (over) std::printf("a size goal is missed (OVER above)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"fvpack: the platform's firmware volume"};
  // Exactly one subcommand is required, so when `pack` was not chosen, `sizes` was.
  app.require_subcommand(1);
  std::string out, version = "0.0";
  std::uint16_t build = 0;
  std::vector<std::string> drivers;
  CLI::App* pack = app.add_subcommand("pack", "write a volume of DXE driver files");
  pack->add_option("--out", out, "the volume file")->required();
  pack->add_option("--version", version, "version text of every file's version section");
  pack->add_option("--build", build, "build number of every file's version section");
  pack->add_option("--driver", drivers, "NAME=GUID,IMAGE.efi,FILE.depex, in volume order")->required();
  std::string sizesFile;
  CLI::App* sizes = app.add_subcommand("sizes", "each image's size and the volume's, against the size goals");
  sizes->add_option("FILE", sizesFile, "the volume file")->required();
  // Returns from main on a parse error or on --help, before either subcommand runs.
  CLI11_PARSE(app, argc, argv);
  if (*pack) return Pack(out, version, build, drivers);
  return Sizes(sizesFile);
}
