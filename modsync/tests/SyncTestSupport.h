// A game folder for the sync's tests: the game's two archives (version 2) with a few entries of
// their own, data\gta.dat, and a mods folder whose files a test writes and removes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace synctest {

using imgtest::Bytes;
// Entry name in lower case -> its bytes.
using Contents = std::map<std::string, Bytes>;

class Game {
 public:
  // gta3.img holds a0.dff .. a9.dff, gta_int.img i0.ipl .. i3.ipl; the game folder is "Game" in a
  // scratch folder, or `root` when given.
  explicit Game(const std::string& root = "");
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string Gta3() const { return Path("models/gta3.img"); }
  std::string GtaInt() const { return Path("models/gta_int.img"); }
  // Writes a file of a mod, relative to the mods folder ("Big Map/sub/x.dff"), with a time of its
  // own a while back (so that the time vouches for the bytes).
  void Put(const std::string& relative, const Bytes& bytes);
  void Remove(const std::string& relative);  // a file or a whole folder
  void WriteOrder(const std::string& text);
  // The entries of an archive; an entry name held twice fails the test.
  Contents Read(const std::string& archive) const;
  const Contents& BaseGta3() const { return base3_; }
  const Contents& BaseGtaInt() const { return baseInt_; }

 private:
  imgtest::ScratchDir dir_;
  std::string root_;
  Contents base3_, baseInt_;
  std::int64_t clock_ = 0;
};

// Bytes of a length that depends on the seed (odd lengths included).
Bytes Data(std::uint32_t seed, std::size_t length = 0);
// The archive's bytes of an entry stored from `file`: the file's bytes padded to whole sectors.
Bytes Stored(const Bytes& file);

}  // namespace synctest
