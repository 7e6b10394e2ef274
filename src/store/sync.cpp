#include "store/sync.h"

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

struct Copier {
  const syncdetail::FieldAddrs& src;
  const DBDiff& d;
  size_t j = 0;
  template <class F> void operator()(std::string_view, F& dst, base::json::Opt = base::json::none) {
    const F& from = *static_cast<const F*>(src.at[j]);
    const DBDiff::Member& m = d.members[j++];
    if (!m.differs) return;
    if constexpr (isList<F>) {
      for (size_t i : m.elements) dst[i] = from[i];
      if (dst.size() > from.size()) dst.resize(from.size());
      for (size_t i = dst.size(); i < from.size(); i++) dst.push_back(from[i]);
    } else {
      dst = from;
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
  Copier c{s, diff};
  fields(c, dst);
}

size_t SyncInto(DB& dst, const DB& src) {
  DBDiff d = DiffOf(dst, src);
  ApplyDiff(dst, src, d);
  return d.copies;
}

}  // namespace zarvek::store
