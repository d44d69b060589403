// The sections "DYNAMIC LIMITS" and "STATIC LIMITS" as the checks see them, from the limit tables.
#include "check/settings_check.h"
#include "limits/dynamic_limits.h"
#include "limits/static_limits.h"

// Appends one section per table. The stores gathered here are what CheckValue later replays a
// number through, so only Patch steps and Count rows are copied.
void AddLimitSections(std::vector<KnownSection>& sections) {
  KnownSection dynamic{kDynamicLimitsSection, false, {}};
  for (uint32_t i = 0; i < kDynamicLimitCount; ++i) {
    const DynamicLimit& limit = kDynamicLimits[i];
    KnownKey key{limit.key, SettingValue::Int, true, nullptr, {}};
    for (const LimitStep& step : limit.steps) {
      if (step.kind == StepKind::Patch)
        key.stores.push_back({step.encoding, 0, step.shift, false});
    }
    dynamic.keys.push_back(key);
  }
  sections.push_back(dynamic);

  KnownSection fixed{kStaticLimitsSection, false, {}};
  for (uint32_t i = 0; i < kStaticLimitCount; ++i) {
    const StaticLimit& limit = kStaticLimits[i];
    // The pointer to limit makes CheckValue insist on 1 or more and try the size of each block;
    // dynamic keys pass nullptr and skip both tests.
    KnownKey key{limit.key, SettingValue::Int, true, &limit, {}};
    for (uint32_t r = 0; r < limit.rowCount; ++r) {
      const StaticRow& row = limit.rows[r];
      // The row's value becomes the store's adjust: with a value of 1, a setting of 10 is checked
      // as 11.
      if (row.kind == RowKind::Count)
        key.stores.push_back({row.encoding, static_cast<int32_t>(row.value), 0, false});
    }
    fixed.keys.push_back(key);
  }
  sections.push_back(fixed);
}
