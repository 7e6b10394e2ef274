// Keeping a second copy of the database equal to the first by copying only what differs: the
// store's rollback copy follows each saved change this way, and a refused change is undone
// from it, element by element, instead of copying the whole database each time.
#pragma once
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "store/db.h"

namespace zarvek::store {

template <class T> bool Same(const T& a, const T& b);
template <class T> bool Finite(const T& v);

namespace syncdetail {

// The addresses of a record's fields in declared order.
struct FieldAddrs {
  std::array<void*, 64> at{};
  size_t n = 0;
  template <class F> void operator()(std::string_view, F& f, base::json::Opt = base::json::none) {
    if (n < at.size()) at[n] = &f;
    n++;
  }
};

// Compares the fields of a record with those of another whose addresses it holds.
struct SameFields {
  const FieldAddrs& other;
  size_t j = 0;
  bool same = true;
  template <class F> void operator()(std::string_view, F& f, base::json::Opt = base::json::none);
};

struct FiniteFields {
  bool ok = true;
  template <class F> void operator()(std::string_view, F& f, base::json::Opt = base::json::none);
};

template <class T> FieldAddrs addrsOf(const T& r) {
  FieldAddrs a;
  fields(a, const_cast<T&>(r));  // only the addresses are taken
  if (a.n > a.at.size()) std::abort();
  return a;
}

}  // namespace syncdetail

// Whether a and b hold the same value, field by field; numbers by their bits, so that 0 and -0
// (written differently) differ.
template <class T> bool Same(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                       std::is_same_v<T, base::json::Raw>) {
    return a == b;
  } else if constexpr (requires { a.has_value(); *a; }) {
    return a.has_value() == b.has_value() && (!a || Same(*a, *b));
  } else if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i->first != j->first || !Same(i->second, j->second)) return false;
    return true;
  } else if constexpr (requires { a.size(); a[0]; }) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (!Same(a[i], b[i])) return false;
    return true;
  } else {
    syncdetail::FieldAddrs other = syncdetail::addrsOf(b);
    syncdetail::SameFields cmp{other};
    fields(cmp, const_cast<T&>(a));
    return cmp.same;
  }
}

// Whether every number in v is finite (only finite numbers can be written as JSON).
template <class T> bool Finite(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(v);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                       std::is_same_v<T, base::json::Raw>) {
    return true;
  } else if constexpr (requires { v.has_value(); *v; }) {
    return !v || Finite(*v);
  } else if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
    for (const auto& [k, e] : v)
      if (!Finite(e)) return false;
    return true;
  } else if constexpr (requires { v.size(); v[0]; }) {
    for (const auto& e : v)
      if (!Finite(e)) return false;
    return true;
  } else {
    syncdetail::FiniteFields c;
    fields(c, const_cast<T&>(v));
    return c.ok;
  }
}

template <class F> void syncdetail::SameFields::operator()(std::string_view, F& f, base::json::Opt) {
  if (same) same = Same(f, *static_cast<const F*>(other.at[j]));
  j++;
}

template <class F> void syncdetail::FiniteFields::operator()(std::string_view, F& f, base::json::Opt) {
  if (ok) ok = Finite(f);
}

// What differs between two databases: per top-level member, whether it differs at all and,
// for lists, the positions of the differing elements among those both have.
struct DBDiff {
  struct Member {
    bool differs = false;
    std::vector<size_t> elements;
  };
  std::array<Member, 64> members;
  size_t copies = 0;   // elements and members that differ
  bool finite = true;  // every differing part of the newer side holds finite numbers only
};

// The differences of next against prev.
DBDiff DiffOf(const DB& prev, const DB& next);

// Makes dst equal to src where diff (DiffOf dst and src) says they differ. All or nothing: when
// it throws (out of memory), dst is as it was.
void ApplyDiff(DB& dst, const DB& src, const DBDiff& diff);

// What ApplyDiffKeeping replaced in dst, for Revert.
struct DBUndo {
  DBDiff diff;
  // Per member that differed: the elements replaced, in the order of diff, then those cut off
  // the end; or the replaced value of a member that is no list.
  DB replaced;
  std::array<size_t, 64> sizes{};  // the lists' lengths before
};

// ApplyDiff that keeps in undo (fresh) what it replaces in dst, at no cost of copying beyond
// ApplyDiff's. All or nothing as ApplyDiff.
void ApplyDiffKeeping(DB& dst, const DB& src, DBDiff diff, DBUndo& undo);

// Takes back the ApplyDiffKeeping that filled undo (which is used up): dst is as it was before
// it. dst must not have changed since but by later ApplyDiffKeepings that were taken back
// already; then nothing is allocated (every list still has the room it had) and nothing fails.
void Revert(DB& dst, DBUndo& undo) noexcept;

// Makes dst equal to src, copying only what differs; returns the number of elements and
// members copied. All or nothing, as ApplyDiff.
size_t SyncInto(DB& dst, const DB& src);

}  // namespace zarvek::store
