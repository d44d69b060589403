#include "SyncTestSupport.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <filesystem>

#include "ImgArchive.h"

namespace synctest {

namespace fs = std::filesystem;

Bytes Data(std::uint32_t seed, std::size_t length) {
  if (length == 0) length = 1000 + (seed * 7919u) % 9000;
  return imgtest::Pattern(length, seed);
}

Bytes Stored(const Bytes& file) {
  Bytes b = file;
  b.resize((file.size() + 2047) / 2048 * 2048, 0);
  return b;
}

Game::Game(const std::string& root) : root_(root.empty() ? dir_.path() + "/Game" : root) {
  fs::create_directories(Path("models"));
  fs::create_directories(Path("data"));
  fs::create_directories(Path("mods"));
  imgtest::WriteFile(Path("data/gta.dat"), {});
  auto make = [&](const std::string& path, const std::string& stem, const char* ext, int count, std::uint32_t seed,
                  Contents& base) {
    img::ImgArchive a;
    ASSERT_TRUE(a.Create(path, 2));
    for (int i = 0; i < count; ++i) {
      const Bytes b = Data(seed + i);
      const std::string name = stem + std::to_string(i) + ext;
      ASSERT_NE(a.AddFile(name, b.data(), b.size()), a.EndOfEntries());
      base[name] = Stored(b);
    }
  };
  make(Gta3(), "a", ".dff", 10, 100, base3_);
  make(GtaInt(), "i", ".ipl", 4, 200, baseInt_);
}

void Game::Put(const std::string& relative, const Bytes& bytes) {
  const std::string path = Path("mods/" + relative);
  fs::create_directories(fs::path(path).parent_path());
  imgtest::WriteFile(path, bytes);
  // Each write gets a time of its own, well in the past.
  struct timeval times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 100000 + (++clock_);
  times[0].tv_usec = times[1].tv_usec = 0;
  utimes(path.c_str(), times);
}

void Game::Remove(const std::string& relative) { fs::remove_all(Path("mods/" + relative)); }

void Game::WriteOrder(const std::string& text) {
  imgtest::WriteFile(Path("mods/order.txt"), Bytes(text.begin(), text.end()));
}

Contents Game::Read(const std::string& archive) const {
  Contents c;
  img::ImgArchive a;
  EXPECT_TRUE(a.Open(archive)) << a.LastError();
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
    Bytes b;
    EXPECT_EQ(a.ReadData(it, b), it->EntryBytes());
    std::string lower;
    for (char ch : it->name) lower += char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    EXPECT_TRUE(c.emplace(lower, b).second) << archive << " holds " << it->name << " twice";
  }
  return c;
}

}  // namespace synctest
