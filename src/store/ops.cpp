/*
 * Maps each operation name to its function in a fixed table and runs requests through it.
 * DB::Apply finds the function with findOp, an exact, case-sensitive scan in table order, and
 * passes it the raw JSON. An unknown name is refused before any operation runs, so the database is
 * untouched then. ResultJSON renders whatever the operation returned as JSON text, and Ops hands
 * out the same table read-only.
 */
#include "store/ops.h"

#include "base/utf8.h"
#include "store/db.h"
#include "store/error.h"

namespace zarvek::store {

namespace {

// Ops returns these entries in this order, and findOp stops at the first entry whose name matches,
// so a name listed twice would only ever reach its first function.
constexpr OpEntry kOps[] = {
    {"settings.save", opSettingsSave},
    {"owner.save", opOwnerSave},
    {"owner.delete", opOwnerDelete},
    {"label.save", opLabelSave},
    {"label.delete", opLabelDelete},
    {"template.save", opTemplateSave},
    {"template.delete", opTemplateDelete},
    {"person.save", opPersonSave},
    {"person.delete", opPersonDelete},
    {"filter.save", opFilterSave},
    {"filter.delete", opFilterDelete},
    {"format.save", opFormatSave},
    {"format.delete", opFormatDelete},
    {"fixture.save", opFixtureSave},
    {"fixture.delete", opFixtureDelete},
    {"laser.save", opLaserSave},
    {"laser.delete", opLaserDelete},
    {"logo.save", opLogoSave},
    {"logo.delete", opLogoDelete},
    {"tags.create", opTagsCreate},
    {"tags.engraved", opTagsEngraved},
    {"tag.requeue", opTagRequeue},
    {"tag.note", opTagNote},
    {"tag.badscan", opTagBadscan},
    {"tag.destroy", opTagDestroy},
    {"tag.release", opTagRelease},
    {"asset.save", opAssetSave},
    {"asset.copy", opAssetCopy},
    {"asset.assign", opAssetAssign},
    {"asset.unassign", opAssetUnassign},
    {"asset.status", opAssetStatus},
    {"asset.writeoff", opAssetWriteoff},
    {"event.add", opEventAdd},
    {"event.correct", opEventCorrect},
    {"doc.save", opDocSave},
    {"doc.delete", opDocDelete},
    {"location.save", opLocationSave},
    {"location.delete", opLocationDelete},
    {"set.save", opSetSave},
    {"set.delete", opSetDelete},
    {"packlist.save", opPacklistSave},
    {"packlist.delete", opPacklistDelete},
    {"packcheck.save", opPackcheckSave},
    {"inventory.save", opInventorySave},
    {"loan.create", opLoanCreate},
    {"loan.return", opLoanReturn},
    {"loan.extend", opLoanExtend},
    {"task.save", opTaskSave},
    {"task.delete", opTaskDelete},
    {"task.done", opTaskDone},
    {"compat.save", opCompatSave},
    {"compat.delete", opCompatDelete},
    {"rma.save", opRmaSave},
    {"rma.return", opRmaReturn},
    {"mass.apply", opMassApply},
    {"health.add", opHealthAdd},
    {"index.add", opIndexAdd},
    {"index.delete", opIndexDelete},
};

}  // namespace

std::span<const OpEntry> Ops() { return kOps; }

OpFunc findOp(std::string_view name) {
  for (const OpEntry& e : kOps)
    if (e.name == name) return e.fn;
  return nullptr;
}

// Throws for an unknown name; any Error the operation throws is not caught here and reaches the
// caller unchanged.
OpResult DB::Apply(std::string_view name, std::string_view raw) {
  OpFunc fn = findOp(name);
  if (!fn) throw Error("unbekannte Aktion " + base::Quote(name));
  return fn(*this, raw);
}

// The variant holds exactly one alternative: an int64_t or a list is marshalled as it is, and
// std::monostate, which matches neither get_if, gives "null".
base::json::Raw ResultJSON(const OpResult& r) {
  if (const int64_t* n = std::get_if<int64_t>(&r)) return {base::json::Marshal(*n)};
  if (const auto* list = std::get_if<std::vector<int64_t>>(&r)) return {base::json::Marshal(*list)};
  return {"null"};
}

}  // namespace zarvek::store
