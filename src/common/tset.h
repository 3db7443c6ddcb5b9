// TSet<E>: a Pascal-style set of enumeration values, stored as a bit set.
//
// Invariant: only bits for values 0..N-1 are ever set, N the template's
// capacity (64 by default, enough for every set of the pack).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

template <typename E, int N = 64>
class TSet {
    static_assert(N > 0 && N <= 64, "TSet holds at most 64 values");

public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items) {
        for (E e : items) bits_ |= Bit(e);
    }

    constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr void Include(E e) { bits_ |= Bit(e); }
    constexpr void Exclude(E e) { bits_ &= ~Bit(e); }
    constexpr uint64_t Bits() const { return bits_; }
    static constexpr TSet FromBits(uint64_t b) {
        TSet s;
        s.bits_ = b & Mask();
        return s;
    }

    constexpr TSet operator+(TSet o) const { return FromBits(bits_ | o.bits_); }
    constexpr TSet operator-(TSet o) const { return FromBits(bits_ & ~o.bits_); }
    constexpr TSet operator*(TSet o) const { return FromBits(bits_ & o.bits_); }
    constexpr TSet& operator+=(TSet o) { bits_ |= o.bits_; return *this; }
    constexpr TSet& operator-=(TSet o) { bits_ &= ~o.bits_; return *this; }
    constexpr TSet& operator*=(TSet o) { bits_ &= o.bits_; return *this; }
    constexpr TSet& operator+=(E e) { Include(e); return *this; }
    constexpr TSet& operator-=(E e) { Exclude(e); return *this; }
    constexpr bool operator==(const TSet&) const = default;
    // Subset test, Pascal's `<=`.
    constexpr bool SubsetOf(TSet o) const { return (bits_ & ~o.bits_) == 0; }

private:
    static constexpr uint64_t Mask() { return N == 64 ? ~uint64_t(0) : ((uint64_t(1) << N) - 1); }
    static constexpr uint64_t Bit(E e) {
        auto v = static_cast<std::underlying_type_t<E>>(e);
        return (v >= 0 && v < N) ? (uint64_t(1) << v) : 0;
    }
    uint64_t bits_ = 0;
};
