#pragma once
// Enumeration members and sets by name, as forms hold them.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace winhttp {

template <size_t N>
std::string NameOf(const std::array<std::string_view, N>& names, unsigned index) {
  return index < N ? std::string(names[index]) : std::string();
}

template <size_t N>
std::optional<unsigned> IndexOf(const std::array<std::string_view, N>& names, std::string_view name) {
  for (unsigned i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

template <class Set, size_t N>
std::vector<std::string> SetNames(const Set& s, const std::array<std::string_view, N>& names) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < N; ++i) {
    if ((s.ToBits() >> i) & 1u) out.emplace_back(names[i]);
  }
  return out;
}

// The set of the named members; nullopt when a name is not a member.
template <class Set, size_t N>
std::optional<Set> SetFromNames(const std::vector<std::string>& members,
                                const std::array<std::string_view, N>& names) {
  using Bits = decltype(Set().ToBits());
  Bits bits = 0;
  for (const std::string& m : members) {
    auto i = IndexOf(names, m);
    if (!i) return std::nullopt;
    bits = static_cast<Bits>(bits | (Bits{1} << *i));
  }
  return Set::FromBits(bits);
}

}  // namespace winhttp
