// The built d3d9.dll and the mods folder, in a process laid out like the game's: the host's folder
// is the game folder (models\gta3.img, data\gta.dat naming models\extra.img, the mods folder),
// each start loads the DLL, which syncs the mods while it attaches, and frees it again. The host
// then reads the archives and brevanth.log. Every start of one test runs in this one process, as
// the player's starts of the game follow one another.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ImgArchive.h"
#include "gamehost.h"
#include "wine_host.h"

namespace modshost {
namespace {

namespace fs = std::filesystem;
using patchtest::kUS10;
using Data = std::vector<uint8_t>;
using Contents = std::map<std::string, Data>;  // entry name in lower case -> its bytes

// What a start with Peds=200 writes: the sign that the start-up went on past the sync to the
// limits, as far as the game's own code.
const std::vector<patchtest::Bytes> kPeds200 = {{0x550FF1, {0x68, 0xC8, 0x00, 0x00, 0x00}},
                                                {0x551282, {0x68, 0xC8, 0x00, 0x00, 0x00}}};
constexpr char kOn[] = "[MODS]\r\nFolder=mods\r\nEnabled=1\r\n[DYNAMIC LIMITS]\r\nPeds=200\r\n";

// Calls that the start-up must never make: a window would stop the game's start behind it, and a
// second thread in a 32-bit process is what some of the players' systems cannot run.
int gWindows = 0;
int gThreads = 0;
int WINAPI NoMessageBoxA(HWND, LPCSTR, LPCSTR, UINT) { return ++gWindows, IDOK; }
int WINAPI NoMessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT) { return ++gWindows, IDOK; }
HANDLE WINAPI NoThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) {
  ++gThreads;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

// Bytes of a file of the game's sizes: 2 to 40 KB unless asked, different for every seed.
Data Pattern(uint32_t seed, size_t length = 0) {
  if (length == 0) length = 2048 + (seed * 7919u) % (38 * 1024);
  Data d(length);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : d) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return d;
}

// An entry's bytes in a version 2 archive: the file padded to whole sectors.
Data Stored(Data file) {
  file.resize((file.size() + 2047) / 2048 * 2048, 0);
  return file;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

void WriteBytes(const fs::path& path, const Data& data) {
  fs::create_directories(path.parent_path());
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path.string();
  DWORD written = 0;
  const BOOL ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_TRUE(ok && written == data.size()) << path.string();
}

// By the file's wide name: the game folder's name need not fit the system's code page.
std::string WholeFile(const fs::path& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ModsHost : public patchtest::GameHost {
 protected:
  static void SetUpTestSuite() {
    GameHost::SetUpTestSuite();
    static const bool redirected =
        testground::RedirectSystemFunction("user32.dll", "MessageBoxA", reinterpret_cast<const void*>(&NoMessageBoxA)) &&
        testground::RedirectSystemFunction("user32.dll", "MessageBoxW", reinterpret_cast<const void*>(&NoMessageBoxW)) &&
        testground::RedirectSystemFunction("kernel32.dll", "CreateThread", reinterpret_cast<const void*>(&NoThread));
    ASSERT_TRUE(redirected);
    // The stand-ins catch what is asked for.
    EXPECT_EQ(MessageBoxA(nullptr, "a", "b", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, L"a", L"b", MB_OK), IDOK);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(gWindows, 2);
    EXPECT_EQ(gThreads, 1);
  }

  void SetUp() override {
    GameHost::SetUp();
    game_ = fs::path(testground::HostFolder());
    gWindows = gThreads = 0;
    MakeGame();
  }

  void TearDown() override {
    // Nothing of any start showed a window or started a thread.
    EXPECT_EQ(gWindows, 0) << "message boxes asked for";
    EXPECT_EQ(gThreads, 0) << "threads asked for";
    Clean();
  }

  // The game folder afresh, with no mods folder and nothing of the sync's.
  void MakeGame() {
    Clean();
    baseGta3_.clear();
    baseExtra_.clear();
    // gta3.img: 40 entries of mixed kinds; extra.img, named by data\gta.dat: 8.
    const char* kinds[] = {".dff", ".txd", ".col", ".ipl", ".ifp"};
    std::vector<std::pair<std::string, Data>> gta3 = {{"infernus.dff", Pattern(1, 30000)},
                                                       {"bmx.txd", Pattern(2, 9000)},
                                                       {"vgn.col", Pattern(3, 4000)}};
    for (uint32_t i = 0; i < 37; ++i) gta3.push_back({"model" + std::to_string(i) + kinds[i % 5], Pattern(100 + i)});
    std::vector<std::pair<std::string, Data>> extra;
    for (uint32_t i = 0; i < 8; ++i) extra.push_back({"gen_int" + std::to_string(i) + ".ipl", Pattern(200 + i)});
    MakeArchive(Gta3(), gta3, baseGta3_);
    MakeArchive(Extra(), extra, baseExtra_);
    WriteBytes(game_ / "data" / "gta.dat", Text("# the game's archives\r\nIMG models\\extra.img\r\n"));
  }

  void Clean() {
    std::error_code ignored;
    for (const char* item : {"models", "data", "mods", "MyMods", "mods.sync", "MyMods.sync", "brevanth.log"})
      fs::remove_all(game_ / item, ignored);
  }

  static Data Text(const std::string& text) { return Data(text.begin(), text.end()); }

  static void MakeArchive(const fs::path& path, const std::vector<std::pair<std::string, Data>>& entries,
                          Contents& base) {
    fs::create_directories(path.parent_path());
    img::ImgArchive a;
    ASSERT_TRUE(a.Create(path.u8string(), 2)) << a.LastError();
    for (const auto& [name, data] : entries) {
      ASSERT_NE(a.AddFile(name, data.data(), data.size()), a.EndOfEntries()) << a.LastError();
      base[Lower(name)] = Stored(data);
    }
    a.Close();
  }

  static Contents Read(const fs::path& path) {
    Contents c;
    img::ImgArchive a;
    EXPECT_TRUE(a.Open(path.u8string())) << a.LastError();
    for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
      Data d;
      EXPECT_EQ(a.ReadData(it, d), it->EntryBytes()) << it->name;
      EXPECT_TRUE(c.emplace(Lower(it->name), d).second) << path.string() << " holds " << it->name << " twice";
    }
    a.Close();
    return c;
  }

  // A file of a mod, relative to the mods folder.
  void Put(const std::string& relative, const Data& data, const char* folder = "mods") {
    WriteBytes(game_ / folder / fs::u8path(relative), data);
  }
  void Remove(const std::string& relative) { fs::remove_all(game_ / "mods" / fs::u8path(relative)); }

  // One start of the game with these settings: the DLL attached and detached. Returns the log.
  std::string Start(const char* ini, const std::vector<patchtest::Bytes>& written = kPeds200) {
    EXPECT_TRUE(StartProxy(kUS10, ini));
    ExpectGameAfterStart(kUS10, written);
    return WholeFile(game_ / "brevanth.log");
  }

  fs::path Gta3() const { return game_ / "models" / "gta3.img"; }
  fs::path Extra() const { return game_ / "models" / "extra.img"; }

  fs::path game_;
  Contents baseGta3_, baseExtra_;
};

// The player's cycle: two overlapping mods dropped in, one taken out, then the other.
TEST_F(ModsHost, PlayersCycleOverSeveralStarts) {
  const Data better = Pattern(11, 26000), fast = Pattern(12, 36000), wheels = Pattern(13, 12000),
             interior = Pattern(14, 7000);
  Put("Better Car/infernus.dff", better);
  Put("Better Car/readme.txt", Text("Better Car 1.2 for the game\r\n"));
  Put("Fast Car/Fast Car 2.0/INFERNUS.DFF", fast);           // a download in a folder of its own
  Put("Fast Car/Fast Car 2.0/fastwheels.txd", wheels);       // a name no archive holds: gta3.img
  Put("Fast Car/extra.img/gen_int3.ipl", interior);          // into the archive it is named after

  // Start 1: both in, the later by name wins the entry they share.
  std::string log = Start(kOn);
  EXPECT_TRUE(Has(log, "\r\nMods: installed Better Car (1 entry into gta3.img), installed Fast Car (2 entries into "
                       "gta3.img, 1 entry into extra.img); INFERNUS.DFF: Fast Car over Better Car\r\n"))
      << log;
  EXPECT_TRUE(Has(log, "\r\nBetter Car: readme.txt not installed, copy by hand\r\n")) << log;
  // The sync's lines come before the limits that follow it in the start-up.
  EXPECT_LT(log.find("\r\nMods: "), log.find("[DYNAMIC LIMITS] Peds = 200")) << log;
  Contents gta3 = Read(Gta3()), extra = Read(Extra());
  EXPECT_EQ(gta3.at("infernus.dff"), Stored(fast));
  EXPECT_EQ(gta3.at("fastwheels.txd"), Stored(wheels));
  EXPECT_EQ(extra.at("gen_int3.ipl"), Stored(interior));
  EXPECT_EQ(gta3.size(), baseGta3_.size() + 1);

  // Start 2, nothing changed: the same words, and not a byte of the archives written.
  const std::string gta3Bytes = WholeFile(Gta3()), extraBytes = WholeFile(Extra());
  log = Start(kOn);
  EXPECT_TRUE(Has(log, "\r\nMods: 2 unchanged; INFERNUS.DFF: Fast Car over Better Car\r\n")) << log;
  EXPECT_TRUE(WholeFile(Gta3()) == gta3Bytes);
  EXPECT_TRUE(WholeFile(Extra()) == extraBytes);

  // Start 3, the winner taken out: the other's bytes show, and what only the winner had is gone.
  Remove("Fast Car");
  log = Start(kOn);
  EXPECT_TRUE(Has(log, "\r\nMods: took out Fast Car (restored 2 entries in gta3.img, 1 in extra.img), 1 unchanged\r\n"))
      << log;
  gta3 = Read(Gta3());
  extra = Read(Extra());
  EXPECT_EQ(gta3.at("infernus.dff"), Stored(better));
  EXPECT_EQ(gta3.count("fastwheels.txd"), 0u);
  EXPECT_TRUE(extra == baseExtra_);

  // Start 4, both out: every entry is the original, byte for byte.
  Remove("Better Car");
  log = Start(kOn);
  EXPECT_TRUE(Has(log, "\r\nMods: took out Better Car (restored 1 entry)\r\n")) << log;
  EXPECT_TRUE(Read(Gta3()) == baseGta3_);
  EXPECT_TRUE(Read(Extra()) == baseExtra_);
}

// A mod that cannot go in is named with why; the rest goes in, and the start goes on to the
// limits. Once mended, the next start puts it in.
TEST_F(ModsHost, AModThatFailsIsNamedAndTheGameStarts) {
  // Each fault is made in the game folder and undone by what it returns (nothing: the fault
  // cannot be made here).
  using Undo = std::function<void()>;
  auto held = [](const fs::path& path, DWORD sharing) -> Undo {
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path.string();
    return [h] { CloseHandle(h); };
  };
  struct Case {
    const char* name;
    const char* why;  // in the log line that names the mod
    std::function<Undo()> spoil;
  };
  const Case cases[] = {
      {"a file that another program holds without sharing", "bmx.txd cannot be read",
       [&] { return held(game_ / "mods" / "Bad" / "bmx.txd", 0); }},
      {"an archive that another program holds, letting others only read it",
       "models\\extra.img cannot be opened: The archive", [&] { return held(Extra(), FILE_SHARE_READ); }},
      {"an archive marked read-only", "models\\extra.img cannot be written",
       [&]() -> Undo {
         const std::wstring path = Extra().wstring();
         EXPECT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
         Undo undo = [path] { SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL); };
         // Wine keeps the mark in the file's permissions, which root passes over.
         HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         if (h == INVALID_HANDLE_VALUE) return undo;
         CloseHandle(h);
         undo();
         return nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeGame();
    const Data good = Pattern(21), bad = Pattern(22), badInterior = Pattern(23);
    Put("Good/vgn.col", good);
    Put("Bad/bmx.txd", bad);
    Put("Bad/extra.img/gen_int1.ipl", badInterior);
    const Undo undo = c.spoil();
    if (!undo) {
      std::printf("[ SKIPPED  ] %s: cannot be made here\n", c.name);
      continue;
    }

    std::string log = Start(kOn);  // the limits are written all the same
    undo();
    EXPECT_TRUE(Has(log, "\r\nMods: installed Good (1 entry into gta3.img)")) << log;
    const size_t named = log.find("could not install Bad: ");
    ASSERT_NE(named, std::string::npos) << log;
    EXPECT_TRUE(Has(log.substr(named, log.find("\r\n", named) - named), c.why)) << log;
    // Nothing of the bad mod is in either archive.
    Contents gta3 = Read(Gta3());
    EXPECT_EQ(gta3.at("vgn.col"), Stored(good));
    EXPECT_EQ(gta3.at("bmx.txd"), baseGta3_.at("bmx.txd"));
    EXPECT_TRUE(Read(Extra()) == baseExtra_);

    log = Start(kOn);
    EXPECT_TRUE(Has(log, "\r\nMods: installed Bad (1 entry into gta3.img, 1 entry into extra.img), 1 unchanged")) << log;
    EXPECT_EQ(Read(Gta3()).at("bmx.txd"), Stored(bad));
    EXPECT_EQ(Read(Extra()).at("gen_int1.ipl"), Stored(badInterior));
  }
}

// Enabled=0: the archives are left as they are, and nothing of the sync's is written. The mods
// folder's name comes from Folder.
TEST_F(ModsHost, TheSettingsSwitchItOffAndNameTheFolder) {
  Put("Fast Car/infernus.dff", Pattern(31));
  const std::string gta3Bytes = WholeFile(Gta3());
  std::string log = Start("[MODS]\r\nEnabled=0\r\n[DYNAMIC LIMITS]\r\nPeds=200\r\n");
  EXPECT_TRUE(Has(log, "\r\nMods: the mods folder is switched off (Enabled=0 in [MODS] of brevanth.ini)\r\n")) << log;
  EXPECT_TRUE(WholeFile(Gta3()) == gta3Bytes);
  EXPECT_FALSE(fs::exists(game_ / "models" / "gta3.img.mods"));
  EXPECT_FALSE(fs::exists(game_ / "mods.sync"));

  // Another folder's name: the mods there go in, the ones in mods\ do not.
  const Data other = Pattern(32);
  Put("Other Car/infernus.dff", other, "MyMods");
  log = Start("[MODS]\r\nFolder=MyMods\r\n[DYNAMIC LIMITS]\r\nPeds=200\r\n");
  EXPECT_TRUE(Has(log, "\r\nMods: installed Other Car (1 entry into gta3.img)\r\n")) << log;
  EXPECT_EQ(Read(Gta3()).at("infernus.dff"), Stored(other));

  fs::remove_all(game_ / "MyMods" / "Other Car");
  log = Start("[MODS]\r\nFolder=MyMods\r\n[DYNAMIC LIMITS]\r\nPeds=200\r\n");
  EXPECT_TRUE(Has(log, "\r\nMods: took out Other Car (restored 1 entry)\r\n")) << log;
  EXPECT_TRUE(Read(Gta3()) == baseGta3_);

  // Without brevanth.ini the mods folder is on, under its own name.
  log = Start(nullptr, {});
  EXPECT_TRUE(Has(log, "\r\nMods: installed Fast Car (1 entry into gta3.img)\r\n")) << log;
}

}  // namespace
}  // namespace modshost
