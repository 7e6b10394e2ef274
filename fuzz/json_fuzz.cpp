// Request bodies and stored documents reach the JSON reader; it must never crash, and what it
// reads must write back and read again to the same text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace {
struct Item {
  int64_t N = 0;
  double F = 0;
  std::string S;
  std::vector<int64_t> L;
  std::map<std::string, std::string> M;
  std::optional<std::vector<Item>> Kids;
  zarvek::base::json::Raw R;
};
template <class V> void fields(V& v, Item& i) {
  v("n", i.N);
  v("f", i.F);
  v("s", i.S);
  v("l", i.L);
  v("m", i.M);
  v("kids", i.Kids);
  v("r", i.R, zarvek::base::json::omitempty);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  Item it;
  if (!zarvek::base::json::Unmarshal(s, it).empty()) return 0;
  if (it.R.text.empty()) it.R.text = "null";
  std::string once = zarvek::base::json::Marshal(it);
  Item again;
  if (!zarvek::base::json::Unmarshal(once, again).empty()) __builtin_trap();
  if (zarvek::base::json::Marshal(again) != once) __builtin_trap();
  return 0;
}
