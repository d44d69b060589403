#include "log_advice.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "proxy/check/settings_check.h"
#include "proxy/limits/dynamic_limits.h"
#include "proxy/pools/pools.h"

namespace {

constexpr std::string_view kSectionHeading = "Pool use in this game (";
constexpr std::string_view kFull = " - full: raise ";
constexpr std::string_view kNearlyFull = " - nearly full";
// A pool whose record was gone at the crash gives the peak seen before it in brackets.
constexpr std::string_view kUnreadAtCrash = "could not be read at the crash (peak ";

struct Advice {
  std::string key;
  std::string what;    // "was full" or "was nearly full"
  std::string names;   // the pool, by the log's name
  uint64_t peak;
  uint64_t count;
  bool megabytes;      // streaming memory: peak and count in tenths of a megabyte
};

// The key a pool's line names, by the log's name of the pool.
const char* KeyOfPool(std::string_view name) {
  for (uint32_t i = 0; i < kPoolCount; ++i)
    if (name == kPools[i].name) return kPools[i].key;
  if (name == kStreamingName) return kStreamingKey;
  return nullptr;
}

// Reads a whole number at text[at], moving at past it; false when there is none.
bool Number(std::string_view text, size_t& at, uint64_t& value) {
  const size_t from = at;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < (uint64_t{1} << 40))
    value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
  return at > from;
}

// "12.3 MB" as tenths of a megabyte.
bool Megabytes(std::string_view text, size_t& at, uint64_t& tenths) {
  uint64_t whole = 0, tenth = 0;
  if (!Number(text, at, whole) || at >= text.size() || text[at] != '.') return false;
  ++at;
  if (!Number(text, at, tenth) || text.substr(at, 3) != " MB") return false;
  at += 3;
  tenths = whole * 10 + tenth;
  return true;
}

// The largest value a key's encoding carries whole: 127 for a push of one signed byte.
uint64_t LargestValue(const std::string& key) {
  if (const KnownSection* section = FindKnownSection(kDynamicLimitsSection)) {
    if (const KnownKey* known = FindKnownKey(*section, key)) {
      for (const ValueStore& store : known->stores)
        if (store.lowByte || store.encoding == Encoding::PushImm8) return 127;
    }
  }
  return 0x7FFFFFFF;
}

}  // namespace

std::vector<Finding> LogSuggestions(std::string_view log, std::string_view ini) {
  std::vector<Advice> advice;
  // The log is written afresh at every start: its last section is the last game's.
  const size_t heading = log.rfind(kSectionHeading);
  if (heading == std::string_view::npos) return {};
  size_t at = log.find('\n', heading);
  while (at != std::string_view::npos && at + 1 < log.size()) {
    const size_t begin = at + 1;
    const size_t end = std::min(log.find('\n', begin), log.size());
    std::string_view line = log.substr(begin, end - begin);
    at = end < log.size() ? end : std::string_view::npos;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 2) != "  ") break;  // the section's lines are indented
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(2, colon - 2);
    const char* key = KeyOfPool(name);
    const bool full = line.find(kFull) != std::string_view::npos;
    const bool nearly = line.size() >= kNearlyFull.size() &&
                        line.substr(line.size() - kNearlyFull.size()) == kNearlyFull;
    if (key == nullptr || (!full && !nearly)) continue;
    Advice a{key, full ? "was full" : "was nearly full", std::string(name), 0, 0, key == std::string_view(kStreamingKey)};
    size_t p = colon + 2;
    if (line.substr(p, kUnreadAtCrash.size()) == kUnreadAtCrash) p += kUnreadAtCrash.size();
    const bool read = a.megabytes ? Megabytes(line, p, a.peak) && line.substr(p, 4) == " of " &&
                                        Megabytes(line, p += 4, a.count)
                                  : Number(line, p, a.peak) && line.substr(p, 4) == " of " &&
                                        Number(line, p += 4, a.count);
    if (!read || a.count == 0) continue;
    // Two pools of one key (Peds and its intelligence): one line, for the fuller.
    auto same = std::find_if(advice.begin(), advice.end(), [&](const Advice& b) { return b.key == a.key; });
    if (same == advice.end()) {
      advice.push_back(a);
    } else if (a.peak * same->count > same->peak * a.count) {
      *same = a;
    }
  }
  std::vector<Finding> findings;
  for (const Advice& a : advice) {
    char text[512];
    uint64_t suggested = 0;
    uint64_t most = 0;  // the most the key can usefully carry
    if (a.megabytes) {
      // Twice the peak in whole megabytes, no more than a 32-bit game can map.
      most = kMappableStreamingMegabytes;
      suggested = std::min<uint64_t>((a.peak * 2 + 9) / 10, most);
      std::snprintf(text, sizeof text,
                    "%s %s in the last game (%" PRIu64 ".%" PRIu64 " MB of %" PRIu64 ".%" PRIu64 " MB at the most)",
                    a.names.c_str(), a.what.c_str(), a.peak / 10, a.peak % 10, a.count / 10, a.count % 10);
    } else {
      most = LargestValue(a.key);
      suggested = std::min(a.peak * 2, most);
      std::snprintf(text, sizeof text, "%s %s in the last game (%" PRIu64 " of %" PRIu64 " slots in use at the most)",
                    a.names.c_str(), a.what.c_str(), a.peak, a.count);
    }
    std::string line = text;
    const std::string set = a.key + "=" + std::to_string(suggested);
    int64_t now = 0;
    const bool inForce = SettingInForce(ini, kDynamicLimitsSection, a.key, now) && now >= 1;
    const uint64_t logSize = a.megabytes ? a.count / 10 : a.count;
    if (inForce && static_cast<uint64_t>(now) >= suggested && static_cast<uint64_t>(now) > logSize) {
      // Done already: the log is older than the settings.
      findings.push_back({FindingKind::Information, {},
                          line + ": " + a.key + "=" + std::to_string(now) +
                              " is set; the log is from a game before that: start the game once more to see if "
                              "it is enough"});
    } else if (logSize >= most || (inForce && static_cast<uint64_t>(now) >= most)) {
      findings.push_back({FindingKind::Warning, {},
                          line + ": " + a.key + " already carries the most it can (" + std::to_string(most) +
                              "); the game needs fewer of these at once"});
    } else {
      findings.push_back({FindingKind::Proposal, {},
                          line + ": set " + set + " in [" + kDynamicLimitsSection + "]" +
                              (suggested < (a.megabytes ? (a.peak * 2 + 9) / 10 : a.peak * 2)
                                   ? " (the most this key can carry)"
                                   : "")});
    }
  }
  return findings;
}
