// SPDX-License-Identifier: Apache-2.0
#include "redirect_chains.h"

namespace pellam {

unsigned RedirectChains::take(std::string_view address) {
  const std::uint64_t hash = hash_(address);
  std::uint64_t& slot = slots_[hash % SLOTS];
  // The three hash bits masked off here are already fixed by the slot index, so this still
  // compares the whole hash.
  if (slot == 0 || (slot & ~COUNT_BITS) != (hash & ~COUNT_BITS)) return 0;
  const auto behind = static_cast<unsigned>(slot & COUNT_BITS);
  slot = 0;
  return behind;
}

void RedirectChains::note(std::string_view target, unsigned behind) {
  const std::uint64_t hash = hash_(target);
  // Overwrites whatever entry held the slot; three bits count to 7, and 8 would be stored as 0.
  slots_[hash % SLOTS] = (hash & ~COUNT_BITS) | (behind & COUNT_BITS);
}

}  // namespace pellam
