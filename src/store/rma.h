// Closing a repair case, with the replacement-device procedure.
#pragma once
#include <cstdint>
#include <string>

#include "store/db.h"
#include "store/op.h"

namespace zarvek::store {

// Closes repair case id on date with outcome "repariert", "abgelehnt" or "ersatz" (a new
// asset with serial newSerial replaces the case's asset; moveTag hands the old tag over).
// Returns the replacement's ID for "ersatz", else nothing. Throws the German refusal; it may
// have changed db by then (a refused tag move comes last), so the caller restores the
// database on a refusal.
OpResult rmaReturn(DB& db, int64_t id, const std::string& date, const std::string& outcome,
                   const std::string& newSerial, bool moveTag, const std::string& note);

}  // namespace zarvek::store
