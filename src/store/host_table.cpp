// SPDX-License-Identifier: Apache-2.0
#include "host_table.h"

namespace pellam {

// Gives each host key a dense id: the arena keeps its text, `locations_` leads from id to text,
// and the index leads from a keyed hash to candidate ids, which comparing the text settles.
HostTable::HostTable(std::size_t max_blocks) : hash_(KeyedHash::random()), keys_(max_blocks) {}

std::optional<std::uint32_t> HostTable::find(std::string_view key, std::uint64_t hash) const {
  return index_.find(hash, [&](std::uint32_t id) { return keys_.is(locations_[id], key); });
}

std::optional<std::uint32_t> HostTable::add(std::string_view key, std::uint64_t hash) {
  // Comes first, so that a key the arena refuses leaves the index and `locations_` unchanged.
  const std::optional<std::uint32_t> location = keys_.add(key);
  if (!location) return std::nullopt;
  const std::uint32_t id = size();
  index_.insert(id, hash, [&](const auto& place) {
    // Old hashes are worked out again from the kept keys; `id` itself has no location yet, so the
    // loop stops before it.
    for (std::uint32_t old = 0; old < id; ++old) place(old, hash_(keys_.get(locations_[old], scratch_)));
  });
  // Keeps ids dense: with 3 hosts kept, the new one is id 3, at `locations_[3]`.
  locations_.push_back(*location);
  return id;
}

std::optional<std::uint32_t> HostTable::id_of(std::string_view key) {
  const std::uint64_t h = hash(key);
  if (const auto found = find(key, h)) return found;
  return add(key, h);
}

std::string_view HostTable::key(std::uint32_t id, std::string& buffer) const {
  return keys_.get(locations_[id], buffer);
}

bool HostTable::is(std::uint32_t id, std::string_view key) const { return keys_.is(locations_[id], key); }

std::size_t HostTable::bytes_held() const {
  return keys_.bytes_held() + locations_.size() * sizeof(std::uint32_t) + index_.bytes_held();
}

}  // namespace pellam
