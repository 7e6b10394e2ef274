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
  size_t j = 0;
  bool first = true;
  template <class F> void operator()(std::string_view, F& dst, base::json::Opt = base::json::none) {
    const F& from = *static_cast<const F*>(src.at[j]);
    F& st = *static_cast<F*>(stage.at[j]);
    const DBDiff::Member& m = d.members[j++];
    if (!m.differs) return;
    if constexpr (isList<F>) {
      st.reserve(m.elements.size() + (from.size() > dst.size() ? from.size() - dst.size() : 0));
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
// the lists have their room already, so nothing here can fail.
struct Committer {
  const syncdetail::FieldAddrs& src;
  const syncdetail::FieldAddrs& stage;
  const DBDiff& d;
  size_t j = 0;
  template <class F> void operator()(std::string_view, F& dst, base::json::Opt = base::json::none) noexcept {
    const F& from = *static_cast<const F*>(src.at[j]);
    F& st = *static_cast<F*>(stage.at[j]);
    const DBDiff::Member& m = d.members[j++];
    if (!m.differs) return;
    if constexpr (isList<F>) {
      using E = typename F::value_type;
      static_assert(std::is_nothrow_move_assignable_v<E> && std::is_nothrow_move_constructible_v<E>);
      size_t k = 0;
      for (size_t i : m.elements) dst[i] = std::move(st[k++]);
      if (dst.size() > from.size()) dst.erase(dst.begin() + std::ptrdiff_t(from.size()), dst.end());
      while (k < st.size()) dst.push_back(std::move(st[k++]));
    } else {
      static_assert(std::is_nothrow_move_assignable_v<F>);
      dst = std::move(st);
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

void ApplyDiff(DB& dst, const DB& src, const DBDiff& diff) {
  syncdetail::FieldAddrs s = syncdetail::addrsOf(src);
  DB staged;
  syncdetail::FieldAddrs st = syncdetail::addrsOf(staged);
  Stager copy{s, st, diff};
  fields(copy, dst);
  Committer put{s, st, diff};
  fields(put, dst);
}

size_t SyncInto(DB& dst, const DB& src) {
  DBDiff d = DiffOf(dst, src);
  ApplyDiff(dst, src, d);
  return d.copies;
}

}  // namespace zarvek::store
