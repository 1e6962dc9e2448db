// `boardsim boot --images efi --gdb 0` with a debugger attached, as a user runs it: GDB
// breaks on a driver function by name before its image is loaded, reads the backtrace and
// an argument, steps a line and lets the boot run to its end, which leaves the same
// artifacts as a boot without the debugger. A raw peer sending broken and hostile
// packets gets the protocol's answers and the boot still ends cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "sim/gdb/rsp_framing.h"
#include "sim/testing/boardsim_boot.h"
#include "sim/testing/file_text.h"
#include "sim/testing/output_folders.h"

namespace fs = std::filesystem;

namespace {

std::string BuildDir() {
  const char* build = std::getenv("FW_BUILD_DIR");
  return build == nullptr ? "build" : build;
}

int Shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A boot under the stub, running in a child process; its port read from what it prints.
class StubBoot {
 public:
  StubBoot(const fs::path& dir, const std::string& extra) : dir_(dir) {
    fs::create_directories(dir_);
    const std::string command = BuildDir() + "/bin/boardsim boot --images efi --gdb 0 --out " +
                                (dir_ / "out").string() + " " + extra + " >" + (dir_ / "boot.log").string() + " 2>" +
                                (dir_ / "boot.err").string();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~StubBoot() {
    if (pid_ > 0 && status_ < 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The port the stub listens on; 0 when it did not say within a minute.
  int Port() {
    static const std::regex line(R"(waiting for GDB on 127\.0\.0\.1:(\d+))");
    for (int i = 0; i < 600; ++i) {
      std::smatch m;
      const std::string err = sim::testing::FileText(dir_ / "boot.err");
      if (std::regex_search(err, m, line)) return std::stoi(m[1]);
      if (waitpid(pid_, &status_, WNOHANG) == pid_) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  // The exit status, waiting up to two minutes; -1 when it had not ended by then.
  int Wait() {
    for (int i = 0; i < 1200 && status_ < 0; ++i) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status_;
  }
  fs::path Out() const { return dir_ / "out"; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

class GdbStub : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gdb_stub_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(GdbStub, GdbBreaksOnADriverFunctionStepsAndTheBootEndsAsWithout) {
  const sim::testing::BoardsimBoot plain = sim::testing::BootBoardsim(sim::ImageMode::kEfi, "", dir_ / "plain");
  ASSERT_EQ(0, plain.status) << plain.output;

  StubBoot boot(dir_ / "debugged", "--gdb-script " + (dir_ / "symbols.gdb").string());
  const int port = boot.Port();
  ASSERT_NE(0, port) << sim::testing::FileText(dir_ / "debugged" / "boot.err");
  // The boot waits for the debugger: nothing has run yet.
  EXPECT_FALSE(fs::exists(boot.Out() / "report.txt"));

  // The table protocol's install function: it is called with a whole table, so its
  // size argument must equal the Length field of the table it points at.
  const fs::path script = dir_ / "session.gdb";
  std::ofstream(script) << "set pagination off\n"
                           "set confirm off\n"
                           "set breakpoint pending on\n"
                           "target remote 127.0.0.1:"
                        << port
                        << "\n"
                           "break InstallAcpiTable\n"
                           "continue\n"
                           "backtrace 1\n"
                           "printf \"size-matches=%d\\n\", size == ((unsigned int *) buffer)[1]\n"
                           "printf \"size=%u\\n\", size\n"
                           "next\n"
                           "echo stepped-to=\\n\n"
                           "frame\n"
                           "delete\n"
                           "continue\n";
  const fs::path log = dir_ / "gdb.log";
  const int gdbStatus = Shell("timeout 120 gdb -nx -batch -x " + script.string() + " >" + log.string() + " 2>&1");
  const std::string gdb = sim::testing::FileText(log);
  EXPECT_EQ(0, gdbStatus) << gdb;
  EXPECT_EQ(0, boot.Wait()) << sim::testing::FileText(dir_ / "debugged" / "boot.err");

  // The pending breakpoint resolved when AcpiTableManager's image loaded, and was hit.
  EXPECT_NE(std::string::npos, gdb.find("Breakpoint 1 (InstallAcpiTable) pending.")) << gdb;
  std::smatch hit;
  ASSERT_TRUE(std::regex_search(
      gdb, hit,
      std::regex(
          R"(#0 +InstallAcpiTable \(self=0x[0-9a-f]+, buffer=0x[0-9a-f]+, size=(\d+), key=0x[0-9a-f]+\) at \S*acpi_table_manager/acpi_table_protocol\.cpp:(\d+))")))
      << gdb;
  const int hitLine = std::stoi(hit[2]);
  EXPECT_NE(std::string::npos, gdb.find("size-matches=1")) << gdb;
  EXPECT_NE(std::string::npos, gdb.find("size=" + std::string(hit[1]))) << gdb;
  // One line on, still in the function.
  std::smatch stepped;
  ASSERT_TRUE(std::regex_search(
      gdb, stepped, std::regex(R"(stepped-to=\s*#0 +InstallAcpiTable \(.*\) at \S*acpi_table_protocol\.cpp:(\d+))")))
      << gdb;
  EXPECT_NE(hitLine, std::stoi(stepped[1])) << gdb;
  EXPECT_TRUE(std::regex_search(gdb, std::regex(R"(\[Inferior 1 \(.*\) exited normally\])"))) << gdb;

  // The same artifacts as the boot nobody debugged.
  EXPECT_GT(sim::testing::ExpectSameOutputFolders(plain.Out(), boot.Out()), 5);

  // The script names every image's debug copy at its load address.
  const std::string symbols = sim::testing::FileText(dir_ / "symbols.gdb");
  for (const char* driver : {"AmlNamePatcher", "PlatformServices", "ImageAuthPolicy", "HotPlugPadding", "AcpiFixups",
                             "AcpiTableManager", "SetupDefaults", "EntryListFilter"})
    EXPECT_TRUE(std::regex_search(symbols, std::regex(std::string(R"(add-symbol-file \S+/debug/)") + driver +
                                                      R"(\.debug\.efi -o -?0x[0-9a-f]+\n)")))
        << driver << "\n"
        << symbols;
}

// A peer speaking the protocol byte by byte.
class RawPeer {
 public:
  explicit RawPeer(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval t{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  ~RawPeer() { close(fd_); }
  bool Connected() const { return connected_; }
  void SendRaw(const std::string& bytes) { (void)send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // What arrives up to and including the next whole packet (or the next '-').
  std::string Receive() {
    std::string got;
    char c = 0;
    while (recv(fd_, &c, 1, 0) == 1) {
      got += c;
      if (c == '-' && got.find('$') == std::string::npos) return got;
      const std::size_t hash = got.find('#');
      if (hash != std::string::npos && got.size() == hash + 3) return got;
    }
    return got + "<closed>";
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(GdbStub, HostilePacketsGetProtocolErrorsAndTheBootStillEnds) {
  StubBoot boot(dir_ / "hostile", "");
  const int port = boot.Port();
  ASSERT_NE(0, port) << sim::testing::FileText(dir_ / "hostile" / "boot.err");
  RawPeer peer(port);
  ASSERT_TRUE(peer.Connected());
  struct Case {
    const char* name;
    std::string bytes;
    std::string reply;  // the whole answer: acknowledgement and packet
  };
  const Case cases[] = {
      {"bad checksum", "$g#00", "-"},
      {"unknown packet", sim::gdb::FramePacket("jump"), "+" + sim::gdb::FramePacket("")},
      {"unknown query", sim::gdb::FramePacket("qNothing"), "+" + sim::gdb::FramePacket("")},
      {"oversized packet", sim::gdb::FramePacket(std::string(sim::gdb::kMaxPayload + 10, 'q')),
       "+" + sim::gdb::FramePacket("E01")},
      {"truncated read", sim::gdb::FramePacket("m1000"), "+" + sim::gdb::FramePacket("E01")},
      {"read of unmapped memory", sim::gdb::FramePacket("m0,8"), "+" + sim::gdb::FramePacket("E02")},
      {"read of the MMIO hole", sim::gdb::FramePacket("mfed00000,4"), "+" + sim::gdb::FramePacket("E02")},
      {"write to unmapped memory", sim::gdb::FramePacket("M10,2:0000"), "+" + sim::gdb::FramePacket("E02")},
      {"breakpoint kind missing", sim::gdb::FramePacket("Z0,1000"), "+" + sim::gdb::FramePacket("E01")},
      {"noise, then a stop query", "garbage\x01" + sim::gdb::FramePacket("?"), "+" + sim::gdb::FramePacket("T05")},
      {"a cut packet, then a whole one", "$m10,4" + sim::gdb::FramePacket("qAttached"),
       "+" + sim::gdb::FramePacket("1")},
  };
  for (const Case& c : cases) {
    peer.SendRaw(c.bytes);
    EXPECT_EQ(c.reply, peer.Receive()) << c.name;
  }
  // Detaching lets the boot run to its end, with nothing noticed.
  peer.SendRaw(sim::gdb::FramePacket("D"));
  EXPECT_EQ("+" + sim::gdb::FramePacket("OK"), peer.Receive());
  EXPECT_EQ(0, boot.Wait()) << sim::testing::FileText(dir_ / "hostile" / "boot.err");
  EXPECT_TRUE(fs::exists(boot.Out() / "report.txt"));
}

TEST_F(GdbStub, AConnectionThatDropsMidBootLetsItRunOn) {
  StubBoot boot(dir_ / "dropped", "");
  const int port = boot.Port();
  ASSERT_NE(0, port);
  {
    RawPeer peer(port);
    ASSERT_TRUE(peer.Connected());
    peer.SendRaw(sim::gdb::FramePacket("?"));
    EXPECT_EQ("+" + sim::gdb::FramePacket("T05"), peer.Receive());
    peer.SendRaw(sim::gdb::FramePacket("c"));
    EXPECT_EQ("+" + sim::gdb::FramePacket("T05library:;"), peer.Receive());  // the first image
  }
  EXPECT_EQ(0, boot.Wait()) << sim::testing::FileText(dir_ / "dropped" / "boot.err");
}

TEST_F(GdbStub, TheStubIsForFirmwareImagesOnly) {
  const sim::testing::BoardsimBoot host = sim::testing::BootBoardsim(sim::ImageMode::kHost, "--gdb 0", dir_ / "host");
  EXPECT_EQ(2, host.status);
  EXPECT_NE(std::string::npos, host.output.find("--gdb debugs the firmware images: it needs --images efi"))
      << host.output;
  const sim::testing::BoardsimBoot script =
      sim::testing::BootBoardsim(sim::ImageMode::kEfi, "--gdb-script x.gdb", dir_ / "script");
  EXPECT_EQ(2, script.status) << script.output;
}

}  // namespace
