// The tweak sections, the patch written at every start, the module list saloader.ini and the
// game window's new caption, through the built d3d9.dll in the game-shaped host.
#include <cstring>

#include "gamehost.h"
#include "wine_host.h"

namespace patchtest {
namespace {

const Bytes kFixedPatchBytes = {0x6D2600, {0xC2, 0x08, 0x00}};

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<uint8_t> kOne = {0x00, 0x00, 0x80, 0x3F};        // 1.0f, lowest byte first
const std::vector<uint8_t> kOneAndHalf = {0x00, 0x00, 0xC0, 0x3F};  // 1.5f

class Tweaks : public GameHost {
 protected:
  // The block whose address the instruction at a game address carries after its opcode bytes;
  // checks it is committed memory the game can read.
  static const uint8_t* BlockNamedAt(uint32_t address, uint32_t opcodeBytes) {
    const auto* block = reinterpret_cast<const uint8_t*>(
        static_cast<uintptr_t>(testground::Word(address + opcodeBytes)));
    MEMORY_BASIC_INFORMATION info = {};
    EXPECT_NE(VirtualQuery(block, &info, sizeof(info)), 0u);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_NE(info.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE), 0u);
    return block;
  }
};

// One key or more of every encoding, in every section.
TEST_F(Tweaks, RepresentativeKeysOfEverySection) {
  ASSERT_TRUE(StartProxy(kUS10,
                         "[MULTIPLIERS]\r\nVehicles=2\r\n"
                         "[COLOURS]\r\nHealth Bar=FF0000FF\r\nTitle Menu=223344\r\n"
                         "[MODELS]\r\nCopCar 5=600\r\nTaxiDriver 1=420\r\nAmbulance 4=1\r\n"
                         "SWAT Ped Replacement=285\r\nPolice Weapon 1=200\r\n"
                         "Siren 1=1.5\r\nSiren 3=11223344\r\nSiren 19=1.0\r\n"
                         "[GRAPHICS]\r\nPed Dynamic Shadows=0\r\nMap Dynamic Shadows=1\r\n"
                         "Texture Filter Min=258\r\nVehicle UV Ref Flags=5\r\nVehicle Lighting=1.0\r\n"
                         "[PERFORMANCE]\r\nCloud1 Height=1.0\r\nHeat Haze=0\r\n"
                         "[AI]\r\nMax AI Vehicles=20\r\nMax AI Peds=0x1000\r\nPed Density=1.5\r\n"
                         "[HUD]\r\nTime Format=%02d:%02d\r\nArmour Bar Y=1.5\r\nTime Position X=1\r\n"
                         "[MISC]\r\nEnable Ads=0\r\n"));
  const std::vector<uint8_t> colour = {0x11, 0x22, 0x33, 0x44};
  const std::vector<uint8_t> swat = {0x68, 0x1D, 0x01, 0x00, 0x00};
  const uint8_t* time = BlockNamedAt(0x58EBA9, 1);
  const uint8_t* armour = BlockNamedAt(0x58EF32, 2);
  const uint8_t* timeX = BlockNamedAt(0x58EC0C, 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(time), "%02d:%02d");
  EXPECT_EQ(std::vector<uint8_t>(armour, armour + 4), kOneAndHalf);
  EXPECT_EQ(std::vector<uint8_t>(timeX, timeX + 4), kOne);
  ExpectGame({
    {kBuildByte, {kUS10}},
    kFixedPatchBytes,
    {0x5504C8, {0x69, 0xC0, 0x02, 0x00, 0x00, 0x00}},
    {0xBAB22C, {0xFF, 0x00, 0x00, 0xFF}},
    {0xBAB238, {0x00, 0x22, 0x33, 0x44}},
    {0x8A5A9C, {0x58, 0x02, 0x00, 0x00}},
    {0x8A5AF4, {0xA4, 0x01, 0x00, 0x00}},
    {0x40B733, swat}, {0x40B753, swat}, {0x5DDD8F, swat},
    {0x5DDCCC, {0x6A, 0xC8}},
    {0x6AB3AA, kOneAndHalf}, {0x6AB414, kOneAndHalf},
    {0x6AB3C6, colour}, {0x6AB3F6, colour}, {0x6AB500, colour}, {0x6AB530, colour},
    {0x6ABBD5, kOne},
    {0x5E6766, Nops(2)},
    {0x884988, {0x02}},
    {0x5D9C82, {0x68, 0x05, 0x00, 0x01, 0x00}},
    {0x6FFD41, Join({0xC7, 0x44, 0x24, 0x14}, kOne)},
    {0x716641, Join({0x68}, kOne)},
    {0x72C1B7, {0xEB}},
    {0x434222, {0x83, 0xF8, 0x14}},
    {0x8D2538, {0x00, 0x10, 0x00, 0x00}},
    {0x8D2530, kOneAndHalf},
    {0x58EBA9, {0x68}}, {0x58EF32, {0xD8, 0x0D}}, {0x58EC0C, {0xD9, 0x05}},
    {0xC8D4C0, {0x05}}, {0x747483, Nops(6)},
  }, {{0x58EBAA, {0, 0, 0, 0}}, {0x58EF34, {0, 0, 0, 0}}, {0x58EC0E, {0, 0, 0, 0}}});
  EXPECT_EQ(gDebugTexts, (std::vector<std::string>{"PROXYDLL: InitInstance called.\r\n",
                                                   "PROXYDLL: ExitInstance called.\r\n"}));
}

TEST_F(Tweaks, FixedPatchWithoutAnySettings) {
  for (uint8_t build : {kUS10, kEU10, kUnknown}) {
    SCOPED_TRACE(testing::Message() << "build byte " << int(build));
    ASSERT_TRUE(StartProxy(build, nullptr));
    ExpectGame({{kBuildByte, {build}}, kFixedPatchBytes});
  }
}

TEST_F(Tweaks, RefusedFormatTextWritesNothingAndSaysSo) {
  ASSERT_TRUE(StartProxy(kUS10, "[HUD]\r\n+Money Format=$%s\r\n[MISC]\r\nEnable Ads=0\r\n"));
  ExpectGame({{kBuildByte, {kUS10}}, kFixedPatchBytes, {0xC8D4C0, {0x05}}, {0x747483, Nops(6)}});
  EXPECT_TRUE(DebugTextSeen("PROXYDLL: +Money Format: only whole-number conversions"));
}

// ---- saloader.ini ----

using ProbeFunction = LONG (*)();

class ModuleList : public Tweaks {
 protected:
  void SetUp() override {
    Tweaks::SetUp();
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    previous_ = previous;
    cwd_ = HostFolder() + "cwd\\";
    DeleteFileA((HostFolder() + "saloader.ini").c_str());  // left by a run that died, if any
    CreateDirectoryA(cwd_.c_str(), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(cwd_.c_str()));
    for (const char* copy : kCopies) {
      ASSERT_TRUE(CopyFileA((HostFolder() + "saloader_probe.dll").c_str(),
                            (HostFolder() + copy).c_str(), FALSE))
          << copy << " error " << GetLastError();
    }
  }
  void TearDown() override {
    for (const char* copy : kCopies) {
      for (int i = 0; i < 8; ++i) {
        HMODULE module = GetModuleHandleA(copy);
        if (module == nullptr || !FreeLibrary(module)) break;
      }
      DeleteFileA((HostFolder() + copy).c_str());
    }
    SetCurrentDirectoryA(previous_.c_str());
    DeleteFileA((cwd_ + "saloader.ini").c_str());
    DeleteFileA((HostFolder() + "saloader.ini").c_str());
    RemoveDirectoryA(cwd_.c_str());
  }
  static void WriteText(const std::string& path, const char* text) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    std::fputs(text, out);
    std::fclose(out);
  }
  // Attaches of a loaded copy of the probe; -1 when it is not loaded.
  static LONG Attaches(const char* name) {
    HMODULE module = GetModuleHandleA(name);
    if (module == nullptr) return -1;
    auto probe = reinterpret_cast<ProbeFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "ProbeAttaches")));
    return probe ? probe() : -2;
  }

  // Copies of the probe beside the host, where the loader's search finds a bare name first. The
  // comment lines name real files, so a comment passed to the loader would load one.
  static constexpr const char* kCopies[] = {"probe_a.dll", "probe_c.dll", "#probe_b.dll",
                                            ";probe_b.dll", "probe_d.dll"};
  std::string cwd_;
  std::string previous_;
};

TEST_F(ModuleList, LoadsTheListedModulesOnceFromTheCurrentDirectorysList) {
  WriteText(cwd_ + "saloader.ini",
            ";probe_b.dll\r\n#probe_b.dll\r\nno_such_module.dll\r\nprobe_a.dll\r\nprobe_c.dll");
  WriteText(HostFolder() + "saloader.ini", "probe_d.dll\r\n");  // beside the proxy: not read
  ASSERT_TRUE(StartProxy(kUS10, nullptr));
  EXPECT_EQ(Attaches("probe_a.dll"), 1);
  EXPECT_EQ(Attaches("probe_c.dll"), 1) << "the last line, without a line end";
  EXPECT_EQ(Attaches("#probe_b.dll"), -1) << "a comment";
  EXPECT_EQ(Attaches(";probe_b.dll"), -1) << "a comment";
  EXPECT_EQ(Attaches("probe_d.dll"), -1) << "the list beside the proxy";
  // Loaded once: one FreeLibrary unloads each.
  for (const char* name : {"probe_a.dll", "probe_c.dll"}) {
    FreeLibrary(GetModuleHandleA(name));
    EXPECT_EQ(GetModuleHandleA(name), nullptr) << name << " was loaded more than once";
  }
  // The missing module is passed over in silence.
  EXPECT_EQ(gDebugTexts, (std::vector<std::string>{"PROXYDLL: InitInstance called.\r\n",
                                                   "PROXYDLL: ExitInstance called.\r\n"}));
  ExpectGame({{kBuildByte, {kUS10}}, kFixedPatchBytes});
}

TEST_F(ModuleList, WithoutAListNothingIsLoaded) {
  WriteText(HostFolder() + "saloader.ini", "probe_d.dll\r\n");
  ASSERT_TRUE(StartProxy(kUS10, nullptr));
  EXPECT_EQ(Attaches("probe_d.dll"), -1);
  EXPECT_EQ(gDebugTexts.size(), 2u);
}

// ---- an executable that is not 1.0 ----

struct Message {
  std::string text;
  std::string caption;
  UINT type;
};
std::vector<Message> gMessages;

// Takes the place of MessageBoxA: notes what was asked for and answers as if OK was pressed.
int WINAPI RecordMessage(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  gMessages.push_back({text ? text : "(null)", caption ? caption : "(null)", type});
  return IDOK;
}

// Whatever the build byte says, the proxy writes only when 1.0's push opcodes are where it writes
// the pool sizes. When one differs, the game gets nothing - no limits, tweaks, fixed patch or
// windowed mode - while the module list is still loaded; the log, the debug output and a message
// box say why.
TEST_F(ModuleList, OnlyAnExecutableWithOneZerosCodeGetsWrittenInto) {
  ASSERT_TRUE(testground::RedirectSystemFunction("user32.dll", "MessageBoxA",
                                                 reinterpret_cast<const void*>(&RecordMessage)));
  const char* ini = "[DYNAMIC LIMITS]\r\nPeds=200\r\n[GRAPHICS]\r\nTexture Filter Min=258\r\n"
                    "[MISC]\r\nEnable Ads=0\r\n";
  const std::string logPath = HostFolder() + "brevanth.log";
  const std::vector<uint8_t> peds = {0x68, 0xC8, 0x00, 0x00, 0x00};

  // 1.0's code with a build byte that names neither US nor EU 1.0: every build-independent patch.
  WriteText(cwd_ + "saloader.ini", "probe_a.dll\r\n");
  gMessages.clear();
  ASSERT_TRUE(StartProxy(kUnknown, ini));
  ExpectGame({{kBuildByte, {kUnknown}}, kFixedPatchBytes, {0x550FF1, peds}, {0x551282, peds},
              {0x884988, {0x02}}, {0xC8D4C0, {0x05}}, {0x747483, Nops(6)}});
  EXPECT_TRUE(gMessages.empty());
  EXPECT_EQ(Attaches("probe_a.dll"), 1);
  FreeLibrary(GetModuleHandleA("probe_a.dll"));

  // One push opcode differs: nothing at all, whatever the build byte.
  for (uint8_t build : {kUS10, kUnknown}) {
    SCOPED_TRACE(testing::Message() << "build byte " << int(build));
    DeleteFileA(logPath.c_str());
    gMessages.clear();
    ASSERT_TRUE(StartProxy(build, ini, 0x551282));
    ExpectGame({{kBuildByte, {build}}});
    EXPECT_EQ(Attaches("probe_a.dll"), 1) << "the module list is still loaded";
    FreeLibrary(GetModuleHandleA("probe_a.dll"));
    const std::string line =
        "gta_sa.exe is not version 1.0: at 0x551282 (the push of \"Peds\") it has the byte 0x90, not "
        "0x68; nothing is written into the game";
    EXPECT_EQ(gDebugTexts, (std::vector<std::string>{"PROXYDLL: InitInstance called.\r\n",
                                                     "PROXYDLL: " + line + "\r\n",
                                                     "PROXYDLL: ExitInstance called.\r\n"}));
    const std::string log = ReadFile(logPath);
    EXPECT_NE(log.find("\r\n" + line + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Peds = 200"), std::string::npos) << "no key is read:\n" << log;
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0].caption, "Ridgemark");
    EXPECT_EQ(gMessages[0].type, static_cast<UINT>(MB_OK));
    for (const char* part : {"is not version 1.0", "0x551282", "changed nothing",
                             "runs as it would without it"}) {
      EXPECT_NE(gMessages[0].text.find(part), std::string::npos) << part << " in " << gMessages[0].text;
    }
  }
  DeleteFileA(logPath.c_str());
}

// ---- "Window Name": a real top-level window of the host ----
// Wine without a display makes no windows; the Direct3D host checks the calls themselves. Its own
// suite, the last of the host, so that a system without windows affects no other scenario.

LRESULT CALLBACK PlainWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

HWND MakeWindow(const char* caption) {
  static const ATOM kind = [] {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = PlainWindow;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "RidgemarkTestGameWindow";
    return RegisterClassA(&wc);
  }();
  if (kind == 0) return nullptr;
  return CreateWindowExA(0, "RidgemarkTestGameWindow", caption, WS_OVERLAPPEDWINDOW, 0, 0, 200,
                         100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

std::string Caption(HWND window) {
  char text[100] = {};
  GetWindowTextA(window, text, sizeof(text));
  return text;
}

class RealGameWindow : public Tweaks {};

TEST_F(RealGameWindow, WindowNameRenamesTheGameWindow) {
  HWND game = MakeWindow("GTA: San Andreas");
  HWND other = MakeWindow("GTA: San Andreas 2");
  if (game == nullptr || other == nullptr) {
    if (game != nullptr) DestroyWindow(game);
    if (other != nullptr) DestroyWindow(other);
    GTEST_SKIP() << "the system makes no windows here (no display)";
  }
  ASSERT_TRUE(StartProxy(kUS10, "[MISC]\r\nWindow Name=San Andreas (modded)\r\n"));
  EXPECT_EQ(Caption(game), "San Andreas (modded)");
  EXPECT_EQ(Caption(other), "GTA: San Andreas 2");
  ExpectGame({{kBuildByte, {kUS10}}, kFixedPatchBytes});

  // Without the key, or without a window of that caption, nothing is renamed.
  ASSERT_TRUE(StartProxy(kUS10, "[MISC]\r\nWindow Name=Again\r\n"));
  EXPECT_EQ(Caption(game), "San Andreas (modded)");
  EXPECT_EQ(Caption(other), "GTA: San Andreas 2");
  SetWindowTextA(game, "GTA: San Andreas");
  ASSERT_TRUE(StartProxy(kUS10, "[MISC]\r\nWindowed=0\r\n"));
  EXPECT_EQ(Caption(game), "GTA: San Andreas");
  DestroyWindow(game);
  DestroyWindow(other);
}

}  // namespace
}  // namespace patchtest
