// A sync killed (or the power cut) at any moment: the next start finishes the work, and the
// archives then hold what a sync that was never cut short leaves; with every folder gone after
// that, they hold the game's own bytes again. Several mods into two archives, overlapping, one
// taken away, one changed, one coming in over another, and a new order.
#include <iostream>

#include "ModSync.h"
#include "CrashSwitch.h"
#include "SyncTestSupport.h"

using namespace synctest;

namespace {

// The mods folder before the sync that is cut short: B over A on a1.dff.
void FirstMods(Game& g) {
  g.Put("A/a1.dff", Data(1));
  g.Put("A/a2.dff", Data(2));
  g.Put("B/A1.DFF", Data(3));
  g.Put("B/gta_int.img/i1.ipl", Data(4));
  g.Put("B/more/new.dff", Data(5));
  g.Put("C/gta_int.img/fresh.ipl", Data(6));
  g.Put("C/c.dff", Data(7));
}

// The change the second sync brings in: A goes, C changes, D comes in over B (on a1.dff and
// i1.ipl), C is put first in the order.
void SecondMods(Game& g) {
  g.Remove("A");
  g.Put("C/c.dff", Data(8, 6000));
  g.Put("C/gta3.img/c2.txd", Data(9));
  g.Put("D/a1.dff", Data(10));
  g.Put("D/i1.ipl", Data(11));
  g.WriteOrder("C\n");
}

struct Stage {
  const char* name;
  std::function<void(Game&)> before;  // the folder, and the syncs, before the one cut short
};

void RunStage(const Stage& stage, bool powerCut) {
  // What a sync that is not cut short leaves.
  Contents want3, wantInt;
  std::uint64_t steps = 0;
  {
    Game g;
    stage.before(g);
    platform::crash::SetDiskFlushes(false);
    const std::uint64_t start = platform::crash::Count();
    const modsync::Report r = modsync::SyncMods(g.root());
    steps = platform::crash::Count() - start;
    platform::crash::SetDiskFlushes(true);
    ASSERT_FALSE(r.failed) << r.Text();
    want3 = g.Read(g.Gta3());
    wantInt = g.Read(g.GtaInt());
  }
  ASSERT_GT(steps, 10u);
  std::cout << stage.name << ": " << steps << " steps\n";
  int failures = 0;
  for (std::uint64_t k = 1; k <= steps && failures < 3; ++k) {
    for (bool halfway : {false, true}) {
      const std::string where = std::string(stage.name) + (powerCut ? ", power cut at step " : ", killed at step ") +
                                std::to_string(k) + (halfway ? " (half-way)" : "");
      Game g;
      stage.before(g);
      const int code = imgtest::RunCrashChild(k, halfway, [&] { modsync::SyncMods(g.root()); }, powerCut);
      EXPECT_EQ(code, platform::crash::kExitCode) << where << ": the crash point was not reached";
      const modsync::Report next = modsync::SyncMods(g.root());
      const bool same = !next.failed && g.Read(g.Gta3()) == want3 && g.Read(g.GtaInt()) == wantInt;
      // The next start after that finds nothing to do.
      const modsync::Report third = modsync::SyncMods(g.root());
      const bool settled = third.lines[0].find("installed") == std::string::npos &&
                           third.lines[0].find("took out") == std::string::npos;
      for (const char* mod : {"A", "B", "C", "D"}) g.Remove(mod);
      const modsync::Report out = modsync::SyncMods(g.root());
      const bool original = !out.failed && g.Read(g.Gta3()) == g.BaseGta3() && g.Read(g.GtaInt()) == g.BaseGtaInt();
      if (!same || !settled || !original) {
        ADD_FAILURE() << where << ":\n the next start: " << next.Text() << (same ? "" : " (not what it must be)")
                      << "\n the one after: " << third.Text() << "\n every mod out: " << out.Text()
                      << (original ? "" : " (not the game's own bytes)");
        ++failures;
      }
    }
  }
}

const Stage kFirst = {"first sync", [](Game& g) { FirstMods(g); }};
const Stage kSecond = {"second sync", [](Game& g) {
                         FirstMods(g);
                         ASSERT_FALSE(modsync::SyncMods(g.root()).failed);
                         SecondMods(g);
                       }};

}  // namespace

TEST(SyncCrash, EveryKillPoint) { RunStage(kFirst, false); }
TEST(SyncCrash, EveryPowerCut) { RunStage(kFirst, true); }

TEST(SyncCrash, EveryKillPointOfASecondSync) { RunStage(kSecond, false); }
TEST(SyncCrash, EveryPowerCutOfASecondSync) { RunStage(kSecond, true); }
