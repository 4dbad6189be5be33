/*
 * Packs a set of enumerators into one unsigned integer, so that copying, comparing and testing
 * membership are plain integer operations.
 */
#pragma once
// Sets over small enumerations, stored as bits: member n is bit n.
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace winhttp {

template <class E, class Bits>
class TSet {
  static_assert(std::is_enum_v<E> && std::is_unsigned_v<Bits>);

 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members) {
    for (E m : members) bits_ |= Bit(m);
  }
  static constexpr TSet FromBits(Bits bits) {
    TSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr Bits ToBits() const { return bits_; }
  constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TSet&) const = default;

 private:
  // The enumerator's value must be below the width of Bits; value 3 gives 8. FromBits does not
  // check for stray bits, and they count in comparisons.
  static constexpr Bits Bit(E m) { return static_cast<Bits>(Bits{1} << static_cast<unsigned>(m)); }
  Bits bits_ = 0;
};

}  // namespace winhttp
