// SPDX-License-Identifier: Apache-2.0
#include "ids.h"

#include <array>
#include <cstring>

#include "varint.h"

namespace pellam {

namespace {

// Zigzag: small differences either way become small numbers.
std::uint64_t zigzag(std::uint32_t id, std::uint32_t before) {
  // In 64 bits, since 32 signed bits cannot hold every difference. Id 7 after 10 gives -3, coded
  // 5; id 13 after 10 gives 3, coded 6.
  const auto difference = static_cast<std::int64_t>(id) - before;
  return static_cast<std::uint64_t>((difference << 1) ^ (difference >> 63));
}

std::uint32_t unzigzag(std::uint64_t n, std::uint32_t before) {
  // The low bit carries the sign: 5 gives 2 ^ -1 = -3, so after 10 comes 7 again.
  const auto difference = static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
  return static_cast<std::uint32_t>(before + difference);
}

}  // namespace

IdQueue::IdQueue(IdQueue&& other) noexcept
    : storage_(other.storage_), size_(other.size_), heap_(other.heap_), read_(other.read_),
      last_in_(other.last_in_), last_out_(other.last_out_) {
  // The buffer now has one owner; otherwise both destructors would delete it. The stale last_in_
  // does no harm: a push to an empty queue sets it anew.
  other.heap_ = 0;
  other.set_size(0);
  other.read_ = 0;
}

IdQueue& IdQueue::operator=(IdQueue&& other) noexcept {
  if (this != &other) {
    this->~IdQueue();
    new (this) IdQueue(std::move(other));
  }
  return *this;
}

IdQueue::~IdQueue() {
  if (on_heap()) delete[] storage_.heap.bytes;
}

void IdQueue::reserve(std::uint32_t more) {
  const std::uint32_t capacity = on_heap() ? storage_.heap.capacity : INSIDE;
  // Bytes already read count too, as push appends at size_. With 16 held, 6 read and 2 more
  // wanted, 10 move to a buffer of 32.
  if (size_ + more <= capacity) return;
  // The bytes still to read go to the front of a larger buffer.
  const std::uint32_t keep = size_ - read_;
  const std::uint32_t need = keep + more;
  const std::uint32_t grown = std::max<std::uint32_t>(2 * INSIDE, need < BIG ? need * 3 / 2 : need + need / 8);
  char* const bigger = new char[grown];
  std::memcpy(bigger, bytes() + read_, keep);
  if (on_heap()) delete[] storage_.heap.bytes;
  // Only after the copy: this overwrites the union, and with it any ids held inside.
  storage_.heap = {bigger, grown};
  heap_ = 1;
  set_size(keep);
  read_ = 0;
}

void IdQueue::push(std::uint32_t id) {
  // An empty queue takes its first id as the base of both ends, so that it is one byte.
  if (empty()) last_in_ = last_out_ = id;
  std::array<char, MAX_VARINT> varint;
  const auto length = static_cast<std::uint32_t>(put_varint(varint.data(), zigzag(id, last_in_)) - varint.data());
  reserve(length);
  std::memcpy(bytes() + size_, varint.data(), length);
  set_size(size_ + length);
  last_in_ = id;
}

std::uint32_t IdQueue::pop() {
  std::uint64_t n = 0;
  const char* const at = bytes() + read_;
  read_ += static_cast<std::uint32_t>(get_varint(at, n) - at);
  last_out_ = unzigzag(n, last_out_);
  if (read_ == size_) {
    set_size(0);
    read_ = 0;
  } else if (read_ >= 64 && read_ * 2 >= size_) {
    // No more bytes move than were read since the last move: 64 read of 128 moves 64, while 64 of
    // 200 waits.
    std::memmove(bytes(), bytes() + read_, size_ - read_);
    set_size(size_ - read_);
    read_ = 0;
  }
  return last_out_;
}

}  // namespace pellam
