// The tweak sections as the checks see them, from the tweak tables.
#include <cstdio>

#include "check/settings_check.h"
#include "tweaks/tweak_tables.h"

namespace {

SettingValue KindOf(Format format) {
  switch (format) {
    case Format::Int: return SettingValue::Int;
    case Format::Hex: return SettingValue::Hex;
    case Format::Float: return SettingValue::Float;
    case Format::Text: break;
  }
  return SettingValue::Text;
}

// Turns the steps of a tweak into the stores that CheckValue tests a number against. A key left
// without stores gets no width check.
KnownKey TweakKey(const Tweak& tweak) {
  KnownKey key{tweak.key, KindOf(tweak.format), false, nullptr, {}};
  for (const TweakStep& step : tweak.steps) {
    // HighestByteFirst steps add no store, so nothing is compared for them. LowByteOver10000 sets
    // lowByte, which has CheckValue accept 0 to 255 only.
    if (step.kind == StepKind::Patch && step.rule != ValueRule::HighestByteFirst) {
      key.stores.push_back({step.encoding, 0, 0, step.rule == ValueRule::LowByteOver10000});
    } else if (step.kind == StepKind::Store) {
      key.stores.push_back({Encoding::Word32, 0, 0, false});
    } else if (step.kind == StepKind::CopyText) {
      // Has CheckValue test the text as a number format, both for its conversions and for the
      // longest output it can print.
      key.formatText = true;
    }
  }
  return key;
}

}  // namespace

void AddTweakSections(std::vector<KnownSection>& sections) {
  for (const TweakSection* tweaks : {&kMultipliersSection, &kColoursSection, &kModelsSection, &kGraphicsSection,
                                     &kPerformanceSection, &kAISection, &kHudSection, &kMiscSection}) {
    KnownSection section{tweaks->name, false, {}};
    if (tweaks == &kModelsSection) {
      // These keys exist only as a pattern and a count, so each name is spelled out, numbered from
      // 1: a count of 3 gives 1, 2 and 3. The buffer holds 39 characters and the terminating zero;
      // snprintf would cut a longer name, which would then match no line of the settings.
      for (uint32_t g = 0; g < kNumberedModelGroups; ++g) {
        const NumberedModels& group = kNumberedModels[g];
        for (uint32_t n = 1; n <= group.count; ++n) {
          char name[40];
          std::snprintf(name, sizeof(name), group.pattern, static_cast<int>(n));
          section.keys.push_back({name, SettingValue::Int, false, nullptr, {{Encoding::Word32, 0, 0, false}}});
        }
      }
    }
    for (uint32_t i = 0; i < tweaks->count; ++i) section.keys.push_back(TweakKey(tweaks->keys[i]));
    sections.push_back(section);
  }
}
