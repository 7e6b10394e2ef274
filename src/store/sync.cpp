#include "store/sync.h"

#include "store/store.h"

namespace zarvek::store {

namespace {

template <class T> constexpr bool isList = false;
template <class T, class A> constexpr bool isList<std::vector<T, A>> = true;

struct Differ {
  const syncdetail::FieldAddrs& next;
  DBDiff& d;
  size_t j = 0;
  template <class F> void operator()(std::string_view, F& prev, base::json::Opt = base::json::none) {
    const F& nx = *static_cast<const F*>(next.at[j]);
    DBDiff::Member& m = d.members[j++];
    if constexpr (isList<F>) {
      size_t both = std::min(prev.size(), nx.size());
      for (size_t i = 0; i < both; i++) {
        if (Same(prev[i], nx[i])) continue;
        m.elements.push_back(i);
        if (d.finite && !Finite(nx[i])) d.finite = false;
      }
      for (size_t i = both; i < nx.size() && d.finite; i++)
        if (!Finite(nx[i])) d.finite = false;
      m.differs = !m.elements.empty() || prev.size() != nx.size();
      d.copies += m.elements.size() + (nx.size() > both ? nx.size() - both : 0);
    } else {
      m.differs = !Same(prev, nx);
      if (m.differs) {
        d.copies++;
        if (!Finite(nx)) d.finite = false;
      }
    }
  }
};

// The first half of ApplyDiff: copies of what differs, made beside dst, which only gets the
// room its lists will need. A failure here (memory) leaves dst as it was.
struct Stager {
  const syncdetail::FieldAddrs& src;
  const syncdetail::FieldAddrs& stage;
  const DBDiff& d;
  bool keep = false;  // the stage gets room for what is cut off dst's lists too
  size_t j = 0;
  bool first = true;
  template <class F> void operator()(std::string_view, F& dst, base::json::Opt = base::json::none) {
    const F& from = *static_cast<const F*>(src.at[j]);
    F& st = *static_cast<F*>(stage.at[j]);
    const DBDiff::Member& m = d.members[j++];
    if (!m.differs) return;
    if constexpr (isList<F>) {
      const size_t grown = from.size() > dst.size() ? from.size() - dst.size() : 0;
      const size_t cut = keep && dst.size() > from.size() ? dst.size() - from.size() : 0;
      st.reserve(m.elements.size() + grown + cut);
      for (size_t i : m.elements) st.push_back(from[i]);
      for (size_t i = dst.size(); i < from.size(); i++) st.push_back(from[i]);
      dst.reserve(from.size());
    } else {
      st = from;
    }
    if (first) {
      first = false;
      if (changeStepHook) changeStepHook("follow");
    }
  }
};

// The second half: the copies are moved into place. Moves of these records cannot fail, and
// the lists have their room already, so nothing here can fail. When sizes is set, what is
// replaced is kept in the stage instead (swapped with its copy, the cut-off end appended), and
// the lists' lengths before go into sizes.
struct Committer {
  const syncdetail::FieldAddrs& src;
  const syncdetail::FieldAddrs& stage;
  const DBDiff& d;
  std::array<size_t, 64>* sizes = nullptr;
  size_t j = 0;
  template <class F> void operator()(std::string_view, F& dst, base::json::Opt = base::json::none) noexcept {
    const F& from = *static_cast<const F*>(src.at[j]);
    F& st = *static_cast<F*>(stage.at[j]);
    const DBDiff::Member& m = d.members[j];
    if (sizes) (*sizes)[j] = sizeOf(dst);
    j++;
    if (!m.differs) return;
    if constexpr (isList<F>) {
      using E = typename F::value_type;
      static_assert(std::is_nothrow_move_assignable_v<E> && std::is_nothrow_move_constructible_v<E> &&
                    std::is_nothrow_swappable_v<E>);
      size_t k = 0;
      for (size_t i : m.elements) {
        if (sizes) std::swap(dst[i], st[k++]);
        else dst[i] = std::move(st[k++]);
      }
      if (dst.size() > from.size()) {
        if (sizes)
          for (size_t i = from.size(); i < dst.size(); i++) st.push_back(std::move(dst[i]));  // room staged
        dst.erase(dst.begin() + std::ptrdiff_t(from.size()), dst.end());
      } else {
        while (k < st.size()) dst.push_back(std::move(st[k++]));
        if (sizes) st.erase(st.begin() + std::ptrdiff_t(m.elements.size()), st.end());  // moved on to dst
      }
    } else {
      static_assert(std::is_nothrow_move_assignable_v<F> && std::is_nothrow_swappable_v<F>);
      if (sizes) std::swap(dst, st);
      else dst = std::move(st);
    }
  }
  template <class F> static size_t sizeOf(const F& v) {
    if constexpr (isList<F>) return v.size();
    else return 0;
  }
};

// Puts back what a Committer with sizes kept: the replaced elements and values are swapped
// back, a list that grew is cut to its length before, one that was cut gets its end back.
struct Reverter {
  const syncdetail::FieldAddrs& kept;
  const DBUndo& u;
  size_t j = 0;
  template <class F> void operator()(std::string_view, F& dst, base::json::Opt = base::json::none) noexcept {
    F& old = *static_cast<F*>(kept.at[j]);
    const DBDiff::Member& m = u.diff.members[j];
    const size_t before = u.sizes[j];
    j++;
    if (!m.differs) return;
    if constexpr (isList<F>) {
      size_t k = 0;
      for (size_t i : m.elements) std::swap(dst[i], old[k++]);
      if (dst.size() > before) dst.erase(dst.begin() + std::ptrdiff_t(before), dst.end());
      // Within the room the list had when it was that long: no allocation.
      while (k < old.size()) dst.push_back(std::move(old[k++]));
    } else {
      std::swap(dst, old);
    }
  }
};

}  // namespace

DBDiff DiffOf(const DB& prev, const DB& next) {
  DBDiff d;
  syncdetail::FieldAddrs n = syncdetail::addrsOf(next);
  Differ v{n, d};
  fields(v, const_cast<DB&>(prev));  // only read
  return d;
}

namespace {

// ApplyDiff through staged; with sizes, what is replaced stays in staged (see Committer).
void applyDiff(DB& dst, const DB& src, const DBDiff& diff, DB& staged, std::array<size_t, 64>* sizes) {
  syncdetail::FieldAddrs s = syncdetail::addrsOf(src);
  syncdetail::FieldAddrs st = syncdetail::addrsOf(staged);
  Stager copy{s, st, diff, sizes != nullptr};
  fields(copy, dst);
  Committer put{s, st, diff, sizes};
  fields(put, dst);
}

}  // namespace

void ApplyDiff(DB& dst, const DB& src, const DBDiff& diff) {
  DB staged;
  applyDiff(dst, src, diff, staged, nullptr);
}

void ApplyDiffKeeping(DB& dst, const DB& src, DBDiff diff, DBUndo& undo) {
  applyDiff(dst, src, diff, undo.replaced, &undo.sizes);
  undo.diff = std::move(diff);
}

void Revert(DB& dst, DBUndo& undo) noexcept {
  syncdetail::FieldAddrs kept = syncdetail::addrsOf(undo.replaced);
  Reverter back{kept, undo};
  fields(back, dst);
}

size_t SyncInto(DB& dst, const DB& src) {
  DBDiff d = DiffOf(dst, src);
  ApplyDiff(dst, src, d);
  return d.copies;
}

}  // namespace zarvek::store
