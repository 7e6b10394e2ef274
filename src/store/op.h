// What a named change operation gives back, kept apart from the operations themselves so
// that the database header can name it.
#pragma once
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace zarvek::store {

struct DB;

// The result of an operation: nothing (JSON null), one integer (an ID or a count) or a list
// of integers (IDs or tag numbers).
using OpResult = std::variant<std::monostate, int64_t, std::vector<int64_t>>;

// One named change operation: changes db in place from the request's raw JSON data and
// returns its result; throws Error with the German text shown to the user when it refuses.
// It may have changed db before it throws: its caller restores the database then.
using OpFunc = OpResult (*)(DB& db, std::string_view raw);

// The JSON text of a result: "null", the number, or the list of numbers.
base::json::Raw ResultJSON(const OpResult& r);

}  // namespace zarvek::store
