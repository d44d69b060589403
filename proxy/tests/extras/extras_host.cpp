// The built d3d9.dll under 32-bit Wine, in a host whose image spans the game's address range: the
// recording Direct3D double is the system's d3d9.dll, a stand-in for the game's script interpreter
// sits at 0x469F00, and the device's Present drives the extra placements from saex.dat in a
// folder of the host's own. The proxy is loaded once: the manifest is worked through once per
// process, and freeing the proxy is the life-cycle tests' concern (under a user-mode emulator a
// 32-bit Wine process does not reliably survive unloading it). Each test makes its own device.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d3d9_double.h"
#include "double_install.h"
#include "extras/extras.h"
#include "game_image.h"
#include "one_zero_code.h"
#include "stand_in.h"

namespace {

using namespace d3d9double;
using testground::HostFolder;
using Texts = std::vector<std::string>;
using CreateFunction = IDirect3D9*(WINAPI*)(UINT);

constexpr uint32_t kBuildByteAddress = 0x156DDE9;

uint32_t DoubleCalls() { return Double()->callCount; }

// Debug texts of the process, taken as the debugger would take them: the exception that carries
// each one ends here, so the system goes no further with it.
std::vector<std::string> debugTexts;

LONG CALLBACK TakeDebugText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  debugTexts.emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The proxy looks for the game window at start-up; a test machine has no display, and the system's
// window calls are kept out of the way: FindWindowA finds nothing.
HWND WINAPI FindNoWindow(LPCSTR, LPCSTR) { return nullptr; }


void SetGate(uint32_t value) { *reinterpret_cast<volatile uint32_t*>(kExtrasGateAddress) = value; }

class Placements : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    folder_ = std::string(temp) + "proxy-extras-" + std::to_string(GetCurrentProcessId()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS)
        << folder_;
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    standin::Plant();
    SetGate(0);

    if (module_ == nullptr) module_ = LoadLibraryA((HostFolder() + "\\d3d9.dll").c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    auto create = reinterpret_cast<CreateFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "Direct3DCreate9")));
    ASSERT_NE(create, nullptr);
    d3d9_ = create(D3D_SDK_VERSION);
    ASSERT_NE(d3d9_, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    ASSERT_GE(d3d9_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device_), 0);
    ASSERT_NE(device_, nullptr);
    standin::Recorded().probe = DoubleCalls;
  }

  void TearDown() override {
    if (device_ != nullptr) {
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d9_ != nullptr) {
      EXPECT_EQ(d3d9_->Release(), 0u);
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    SetCurrentDirectoryA(temp);
    for (const std::string& name : written_) DeleteFileA((folder_ + "\\" + name).c_str());
    RemoveDirectoryA(folder_.c_str());
  }

  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream out(folder_ + "\\" + name, std::ios::binary);
    out << text;
    written_.push_back(name);
  }

  // Presents one frame; the double must see the call, after every command of the frame. The
  // placements write nothing to the debug output.
  void Present() {
    debugTexts.clear();
    const uint32_t before = Double()->callCount;
    const HRESULT result = device_->Present(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(Double()->callCount, before + 1);
    const CallRecord& call = Double()->calls[before];
    EXPECT_EQ(call.slot, SlotOf(&IDirect3DDevice9::Present));
    EXPECT_EQ(HRESULT(call.result), result);
    for (const standin::Command& c : standin::Recorded().commands) {
      EXPECT_LE(c.probed, before) << c.text << ": run after the frame was presented";
    }
    EXPECT_TRUE(debugTexts.empty());
  }

  std::string folder_;
  std::vector<std::string> written_;
  static HMODULE module_;
  IDirect3D9* d3d9_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
};

HMODULE Placements::module_ = nullptr;

TEST_F(Placements, PresentPlacesEveryObjectOfTheManifestOnceTheGateOpens) {
  WriteFile("saex.dat",
            "# extra objects\r\n"
            "; IPL commented.ipl\r\n"
            "\r\n"
            "# IPL also-commented.ipl and more words\r\n"
            "IPL first.ipl\r\n"
            "ipl lower.ipl\r\n"
            "IPL missing.ipl\r\n"
            "IPL second.ipl\r\n");
  for (const char* never : {"commented.ipl", "also-commented.ipl", "lower.ipl"}) {
    WriteFile(never, "999 0 0 0 0 0 0 0\r\n");
  }
  WriteFile("first.ipl",
            "# model model x y z rx ry rz\r\n"
            "1234 0 1.0 -2.5 10 0 0 90\r\n"
            "0 55 1 1 1 1 1 1\r\n"
            "0x10 010 5 6 7 0.5 0.25 -1\r\n");
  WriteFile("second.ipl", "20 30 1e2 -0 3 4 5 6\n7 0 1 2\n");

  Present();
  Present();
  EXPECT_TRUE(standin::Recorded().commands.empty()) << "the gate is shut";

  SetGate(1);
  Present();
  const Texts expected = {
      "029B 1234 1 -2.5 10 v0", "0453 1001 0 0 90",
      "029B 16 5 6 7 v0",       "0453 1002 0.5 0.25 -1",
      "029B 8 5 6 7 v0",        "0453 1003 0.5 0.25 -1",
      "0827 1002 1003",
      "029B 20 100 -0 3 v0",    "0453 1004 4 5 6",
      "029B 30 100 -0 3 v0",    "0453 1005 4 5 6",
      "0827 1004 1005",
  };
  EXPECT_EQ(standin::Texts(), expected);
  const auto& commands = standin::Recorded().commands;
  ASSERT_EQ(commands.size(), expected.size());
  EXPECT_EQ(commands[0].bytes,
            (std::vector<uint8_t>{0x9B, 0x02, 0x05, 0xD2, 0x04, 0x06, 0x00, 0x00, 0x80, 0x3F, 0x06,
                                  0x00, 0x00, 0x20, 0xC0, 0x06, 0x00, 0x00, 0x20, 0x41, 0x02, 0x00,
                                  0x00, 0x01, 0x00, 0x04, 0x00}));
  EXPECT_EQ(commands[6].bytes,
            (std::vector<uint8_t>{0x27, 0x08, 0x05, 0xEA, 0x03, 0x05, 0xEB, 0x03, 0x01, 0x00, 0x04,
                                  0x00}));
  EXPECT_EQ(commands[2].lentIn, (std::vector<int32_t>{1001}));
  for (const standin::Command& c : commands) {
    SCOPED_TRACE(c.text);
    // Every call ran with the same record and buffer, the globals it did not borrow untouched:
    // so the ones borrowed by the call before had been put back.
    EXPECT_EQ(c.thread, commands[0].thread);
    EXPECT_EQ(c.ip, commands[0].ip);
    EXPECT_TRUE(c.waitFollows);
    EXPECT_TRUE(c.threadClean);
    EXPECT_TRUE(c.otherGlobalsIntact);
  }
  EXPECT_TRUE(standin::GlobalsIntact());

  WriteFile("saex.dat", "IPL first.ipl\r\n");
  Present();
  EXPECT_EQ(standin::Recorded().commands.size(), expected.size()) << "worked through once only";
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // nothing lost should the process die
  if (!testground::PrepareGameImage()) {
    std::fprintf(stderr, "cannot prepare the game image\n");
    return 1;
  }
  *testground::At(kBuildByteAddress) = 0x8B;  // the US 1.0 build
  patchtest::PlantOneZeroCode();
  if (!InstallDouble()) return 1;
  AddVectoredExceptionHandler(1, TakeDebugText);
  if (!testground::RedirectSystemFunction("user32.dll", "FindWindowA", reinterpret_cast<void*>(&FindNoWindow))) {
    std::fprintf(stderr, "cannot redirect FindWindowA\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Only a run that got this far with every test passed counts (see the test's CMake file).
  if (result == 0) std::printf("extras host: every test passed\n");
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));  // no unloading on the way out
  return result;
}
