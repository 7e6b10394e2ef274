/*
 * Fills the columns of the PDF reports from a database copy without changing it. `eur` groups
 * digits by hand, `nowInstant` and `yearsBetween` turn the clock and dates into years of use, and
 * `costsOf` builds a `Costs` from summed repairs and accessories. `AssetCosts` scans the lists
 * once for every asset it is asked about, while `Lookup` sums them once in its constructor and
 * then answers `costs` from maps, both through `costsOf`. `filterAssets` picks and orders the
 * assets a report lists.
 */
#include "report/helpers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>

#include "base/numfmt.h"
#include "core/tagid.h"

namespace zarvek::report {

std::string eur(double amount) {
  if (amount == 0) return "–";
  std::string s = base::FormatFixed(amount, 2);
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  size_t dot = s.find('.');
  std::string intPart = s.substr(0, dot), frac = dot == std::string::npos ? "00" : s.substr(dot + 1);
  std::string grouped;
  for (size_t i = 0; i < intPart.size(); i++) {
    // A dot goes before each digit that starts a group of three counted from the right: for
    // "1234", i=1 leaves 3 digits, giving "1.234".
    if (i > 0 && (intPart.size() - i) % 3 == 0) grouped += '.';
    grouped += intPart[i];
  }
  return (neg ? "-" : "") + grouped + "," + frac + " €";
}

namespace {

std::string tagText(const store::Assignment* as) {
  if (as && as->TagNum > 0) return core::FormatTagID(as->TagNum);
  return "–";
}

}  // namespace

std::string tagStr(const store::DB& db, int64_t assetID) { return tagText(db.ActiveAssignmentOfAsset(assetID)); }

std::optional<int64_t> parseDay(std::string_view s) { return base::CalendarDay(s); }

Instant nowInstant() {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(base::Clock().time_since_epoch()).count();
  // Integer division truncates toward zero, so a time before 1970 gives a negative remainder. The
  // branch below moves it into 0 to 999999999: ns=-1 becomes sec=-1, rem=999999999.
  int64_t sec = ns / 1000000000, rem = ns % 1000000000;
  if (rem < 0) {
    sec--;
    rem += 1000000000;
  }
  return {sec, rem};
}

double yearsBetween(int64_t day, Instant end) {
  // The span in nanoseconds, held at the limits of a 64-bit count as the platform's
  // durations are.
  int64_t secs = end.sec - day * 86400;
  int64_t ns;
  // The -1 leaves room for end.nsec, so secs*1e9+nsec cannot overflow before the clamp.
  if (secs > INT64_MAX / 1000000000 - 1) ns = INT64_MAX;
  else if (secs < INT64_MIN / 1000000000 + 1) ns = INT64_MIN;
  else ns = secs * 1000000000 + end.nsec;
  // Hours from a duration: whole hours plus the fraction of the rest.
  const int64_t hour = 3600000000000;
  // Whole hours and the rest are converted apart, so that a large count keeps its sub-hour
  // fraction in the double. 8766 hours give 8766/24/365.25 = 1 year.
  double hours = double(ns / hour) + double(ns % hour) / 3.6e12;
  return hours / 24 / 365.25;
}

namespace {

// The costs of a from its summed repairs and accessories.
Costs costsOf(const store::Asset& a, double repairs, double accessories) {
  Costs c;
  c.Price = a.Price;
  c.Repairs = repairs;
  c.Accessories = accessories;
  c.Total = c.Price + c.Repairs + c.Accessories;
  std::optional<int64_t> bought = parseDay(a.PurchaseDate);
  // Without a readable purchase date, Years and PerYear stay 0.
  if (!bought) return c;
  Instant end = nowInstant();
  if (store::WrittenOff(a.Status) && !a.StatusDate.empty()) {
    // A status date that cannot be read leaves the end at now; a readable one ends at its midnight
    // UTC.
    if (std::optional<int64_t> gone = parseDay(a.StatusDate)) end = Instant{*gone * 86400, 0};
  }
  // The floor of one month keeps PerYear finite for an asset bought today and for an end before
  // the purchase, where the span is negative.
  c.Years = std::max(yearsBetween(*bought, end), 1.0 / 12);
  c.PerYear = c.Total / c.Years;
  return c;
}

}  // namespace

Costs AssetCosts(const store::DB& db, const store::Asset& a) {
  double repairs = 0, accessories = 0;
  // Each call scans every event and note; Lookup does this once for many assets.
  for (const auto& e : db.Events)
    if (e.AssetID == a.ID && e.Corrected == 0) repairs += e.Cost;
  for (const auto& k : db.Compat)
    if (k.AssetID == a.ID) accessories += k.Cost;
  return costsOf(a, repairs, accessories);
}

// Lookup keeps a reference to d, so d must outlive it.
Lookup::Lookup(const store::DB& d) : db(d), open(d) {
  for (const auto& e : db.Events)
    if (e.Corrected == 0) repairs[e.AssetID] += e.Cost;
  for (const auto& k : db.Compat) accessories[k.AssetID] += k.Cost;
  for (const auto& doc : db.Docs)
    if (doc.Kind == "kauf") withPurchaseDoc.insert(doc.AssetID);
}

std::string Lookup::tagStr(int64_t assetID) const { return tagText(open.ofAsset(assetID)); }

Costs Lookup::costs(const store::Asset& a) const {
  auto r = repairs.find(a.ID);
  auto k = accessories.find(a.ID);
  return costsOf(a, r == repairs.end() ? 0.0 : r->second, k == accessories.end() ? 0.0 : k->second);
}

const std::string& Lookup::place(int64_t locationID) {
  auto it = places.find(locationID);
  // Elements of an unordered_map keep their address across rehashing, so references returned
  // earlier stay valid when later locations are added.
  if (it == places.end()) it = places.emplace(locationID, store::placePath(db, locationID)).first;
  return it->second;
}

std::vector<const store::Asset*> filterAssets(const store::DB& db, const Query& q) {
  auto get = [&](const char* key) {
    auto it = q.find(key);
    return it == q.end() ? std::string() : it->second;
  };
  std::vector<int64_t> nums = base::parseNums(get("ids"));
  std::set<int64_t> sel(nums.begin(), nums.end());
  // A packlist value that parses to 0 means no pack list is asked for.
  if (int64_t pl = base::queryInt(get("packlist")); pl != 0) {
    for (const auto& p : db.Packlists) {
      if (p.ID != pl) continue;
      sel.insert(p.AssetIDs.begin(), p.AssetIDs.end());
      for (int64_t setID : p.SetIDs)
        for (const auto& s : db.Sets)
          if (s.ID == setID) sel.insert(s.AssetIDs.begin(), s.AssetIDs.end());
    }
    // An empty or missing pack list selects nothing rather than everything.
    if (sel.empty()) sel.insert(-1);
  }
  int64_t owner = base::queryInt(get("owner"));
  bool business = get("business") == "1", all = get("all") == "1";
  std::vector<const store::Asset*> out;
  for (const auto& a : db.Assets) {
    // A non-empty selection admits only its IDs, and then written-off assets too (see below).
    if (!sel.empty() && !sel.count(a.ID)) continue;
    if (owner != 0 && a.OwnerID != owner) continue;
    if (business) {
      const store::Owner* o = db.Owner(a.OwnerID);
      if (!o || !o->Business) continue;
    }
    // Written-off assets are dropped only when nothing was selected and `all` is not "1".
    if (!all && sel.empty() && store::WrittenOff(a.Status)) continue;
    out.push_back(&a);
  }
  // Sorting by ID makes the order independent of the order of db.Assets.
  std::stable_sort(out.begin(), out.end(), [](const store::Asset* x, const store::Asset* y) { return x->ID < y->ID; });
  return out;
}

std::string ownerShort(const store::DB& db, const store::Asset& a) {
  const store::Owner* o = db.Owner(a.OwnerID);
  return o ? o->Short : "";
}

std::string docKind(std::string_view kind) {
  static const std::map<std::string_view, std::string_view> labels = {
      {"kauf", "Kaufbeleg"},   {"garantie", "Garantie"}, {"reparatur", "Reparatur"},
      {"entsorgung", "Entsorgung"}, {"verkauf", "Verkauf"},   {"handbuch", "Handbuch"},
  };
  auto it = labels.find(kind);
  // An unknown kind is returned as a copy of the input.
  return std::string(it == labels.end() ? kind : it->second);
}

bool hasPurchaseDoc(const store::DB& db, int64_t assetID) {
  return std::any_of(db.Docs.begin(), db.Docs.end(),
                     [&](const store::DocRef& d) { return d.AssetID == assetID && d.Kind == "kauf"; });
}

std::string firstNonEmptyStr(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts)
    if (!t.empty()) return std::string(t);
  return "";
}

std::string ifs(bool cond, std::string_view a, std::string_view b) { return std::string(cond ? a : b); }

}  // namespace zarvek::report
