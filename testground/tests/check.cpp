// The ground itself: the game's range is where the tests expect it, writable and executable.
#include <gtest/gtest.h>

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include "game_image.h"

namespace {

TEST(GameImage, WholeRangeIsWritable) {
  ASSERT_TRUE(testground::PrepareGameImage());
  testground::FillGame(0xCC);
  EXPECT_EQ(testground::At(testground::kGameStart)[0], 0xCC);
  EXPECT_EQ(testground::At(testground::kGameEnd - 1)[0], 0xCC);
  testground::Write(0x156DDE9, {0x8B});
  testground::Write(0x400088, {0xCA});
  EXPECT_EQ(testground::Read(0x156DDE9, 1)[0], 0x8B);
  EXPECT_EQ(testground::At(0x400088)[0], 0xCA);
  testground::Write(0x8A5A80, {0x00, 0x00, 0x00, 0x10});
  EXPECT_EQ(testground::Word(0x8A5A80), 0x10000000u);
}

TEST(GameImage, CodePlantedThereRuns) {
  ASSERT_TRUE(testground::PrepareGameImage());
  // mov eax, 0x2A ; ret
  testground::Write(0x5B90B3, {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});
  auto fn = reinterpret_cast<int (*)()>(testground::At(0x5B90B3));
  EXPECT_EQ(fn(), 42);
}

TEST(GameImage, HostCodeLiesAboveTheGame) {
  auto here = reinterpret_cast<uintptr_t>(&testground::PrepareGameImage);
  EXPECT_TRUE(here < testground::kImageBase || here >= testground::kGameEnd);
}

// Threads of this process.
int ThreadCount() {
  int count = 0;
#ifdef _WIN32
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
#else
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] != '.') ++count;
  }
  closedir(tasks);
#endif
  return count;
}

// The hosts stay single-threaded while they use the test framework's per-thread values (traces,
// assertion reports): under a user-mode emulator a second thread in a 32-bit Wine process can
// take the first one's thread block from under it.
// (An emulator may run threads of its own beside the program's, so the count is compared with the
// one at start-up, not with 1.)
const int threadsAtStart = ThreadCount();

TEST(TestHost, StaysSingleThreaded) {
  ASSERT_GT(threadsAtStart, 0);
  EXPECT_EQ(ThreadCount(), threadsAtStart);
  {
    SCOPED_TRACE("a trace uses a per-thread value");
    EXPECT_TRUE(true);
  }
  ::testing::Test::RecordProperty("checked", 1);
  EXPECT_EQ(ThreadCount(), threadsAtStart);
}

}  // namespace
