// Names, hashes, placement names and entry sizes.
#include "TestSupport.h"

#include <algorithm>

#include "Checksum.h"

using namespace imgtest;

TEST(NameHash, IsTheComplementOfTheCrcOfTheUpperCaseName) {
  struct Case {
    const char* name;
    std::uint32_t hash;
  } cases[] = {
      {"abc", 0x5C7CFCB7u},
      {"ABC", 0x5C7CFCB7u},
      {"", 0xFFFFFFFFu},
      // Complement of the usual CRC-32 of "123456789" (0xCBF43926): digits are not case-folded.
      {"123456789", 0x340BC6D9u},
  };
  // The first two cases share one hash because letter case is folded; the empty name gives the
  // complement of a CRC of zero.
  for (const Case& c : cases) EXPECT_EQ(img::NameHash(c.name), c.hash) << c.name;
  EXPECT_EQ(img::NameHash("Road1.IPL"), img::NameHash("road1.ipl"));
  EXPECT_NE(img::NameHash("road1.ipl"), img::NameHash("road2.ipl"));
}

TEST(PlacementName, NeedsDigitBeforeDotIplAndFiveCharacters) {
  // 1.ipl is the shortest name that passes, with five characters. a.ipl is as long but has no
  // digit before the dot, and road1.ipl2 fails because the extension must end the name.
  struct Case {
    const char* name;
    bool numbered;
  } cases[] = {
      {"road1.ipl", true}, {"river3.IPL", true}, {"1.ipl", true},     {"11.ipl", true},
      {"road.ipl", false}, {".ipl", false},      {"a.ipl", false},    {"road1.ipl2", false},
      {"road1.ide", false}, {"road1ipl", false}, {"x.dff", false},    {"roadX.iPl", false},
  };
  for (const Case& c : cases) EXPECT_EQ(img::IsNumberedPlacementName(c.name), c.numbered) << c.name;
}

TEST(EntrySizes, FollowTheOwnersVersion) {
  ScratchDir dir;
  // Version 2: archiveSize wins when it is not zero.
  WriteFile(dir / "a.img", MakeVersion2({{"s.dff", 1, 3, 0}, {"a.dff", 4, 3, 5}}));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "a.img")) << a.LastError();
  // The archive size of s.dff is 0, so its other size counts: 3 sectors, or 3 * 2048 = 6144 bytes.
  // For a.dff the 5 replaces the 3 and gives 10240.
  auto it = a.Entries().begin();
  EXPECT_EQ(it->EntrySectors(), 3u);
  EXPECT_EQ(it->EntryBytes(), 6144u);
  EXPECT_EQ(it->PaddedBytes(), 6144u);
  ++it;
  EXPECT_EQ(it->EntrySectors(), 5u);
  EXPECT_EQ(it->EntryBytes(), 10240u);
  // Version 3: exact bytes, sectors rounded up.
  WriteFile(dir / "b.img", MakeVersion3({{"x.dat", 1, 5000}}));
  img::ImgArchive b;
  ASSERT_TRUE(b.Open(dir / "b.img")) << b.LastError();
  // 5000 bytes need three sectors, so the padded size is 6144 while the entry size stays exact.
  const auto& e = b.Entries().front();
  EXPECT_EQ(e.EntryBytes(), 5000u);
  EXPECT_EQ(e.EntrySectors(), 3u);
  EXPECT_EQ(e.PaddedBytes(), 6144u);
  EXPECT_EQ(e.resourceType, 0x1234u);
  // The entry points back to the archive it belongs to, whose version decides how its sizes are
  // worked out.
  EXPECT_EQ(e.owner, &b);
}

// The journal's and the mod store's checksums: the CRC-32 is the usual one and may be taken in
// pieces; the fast sum gives the same for bytes fed whole or in any pieces, and sees every byte.
TEST(Checksums, AreTheSameWhateverPiecesTheBytesComeIn) {
  const std::string digits = "123456789";
  EXPECT_EQ(img::Crc32(digits.data(), digits.size()), 0xCBF43926u);
  EXPECT_EQ(img::Crc32(digits.data() + 4, 5, img::Crc32(digits.data(), 4)), 0xCBF43926u);
  EXPECT_EQ(img::Crc32(nullptr, 0), 0u);

  Bytes bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::uint32_t whole = img::FastSum32(bytes.data(), bytes.size());
  for (const std::size_t piece : {1u, 5u, 31u, 32u, 33u, 999u}) {
    img::FastSum s;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      s.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(s.Final(), whole) << "pieces of " << piece;
  }
  for (const std::size_t at : {0u, 31u, 500u, 999u}) {
    Bytes changed = bytes;
    changed[at] ^= 1;
    EXPECT_NE(img::FastSum32(changed.data(), changed.size()), whole) << "byte " << at;
  }
  // Zeros count as zero bytes, and their number counts too.
  img::FastSum withZeros;
  withZeros.Update(bytes.data(), 10);
  withZeros.Zeros(5000);
  Bytes padded(bytes.begin(), bytes.begin() + 10);
  padded.resize(5010);
  EXPECT_EQ(withZeros.Final(), img::FastSum32(padded.data(), padded.size()));
  EXPECT_NE(img::FastSum32(padded.data(), 5009), img::FastSum32(padded.data(), 5010));
}
