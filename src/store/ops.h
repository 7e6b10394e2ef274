// The table of named change operations, in the order in which they are registered, and the
// operation functions of each family. Callers run operations through DB::Apply.
#pragma once
#include <span>
#include <string_view>

#include "store/op.h"

namespace zarvek::store {

struct OpEntry {
  std::string_view name;
  OpFunc fn;
};

// All operations in registration order; fixed at compile time, read-only.
std::span<const OpEntry> Ops();

// The operation of this name (exact match), or nullptr.
OpFunc findOp(std::string_view name);

// Settings and library (ops_library.cpp).
OpResult opSettingsSave(DB&, std::string_view);
OpResult opOwnerSave(DB&, std::string_view);
OpResult opOwnerDelete(DB&, std::string_view);
OpResult opLabelSave(DB&, std::string_view);
OpResult opLabelDelete(DB&, std::string_view);
OpResult opTemplateSave(DB&, std::string_view);
OpResult opTemplateDelete(DB&, std::string_view);
OpResult opPersonSave(DB&, std::string_view);
OpResult opPersonDelete(DB&, std::string_view);
OpResult opFilterSave(DB&, std::string_view);
OpResult opFilterDelete(DB&, std::string_view);
OpResult opFormatSave(DB&, std::string_view);
OpResult opFormatDelete(DB&, std::string_view);
OpResult opFixtureSave(DB&, std::string_view);
OpResult opFixtureDelete(DB&, std::string_view);
OpResult opLaserSave(DB&, std::string_view);
OpResult opLaserDelete(DB&, std::string_view);
OpResult opLogoSave(DB&, std::string_view);
OpResult opLogoDelete(DB&, std::string_view);

// Tags (ops_tags.cpp).
OpResult opTagsCreate(DB&, std::string_view);
OpResult opTagsEngraved(DB&, std::string_view);
OpResult opTagRequeue(DB&, std::string_view);
OpResult opTagNote(DB&, std::string_view);
OpResult opTagBadscan(DB&, std::string_view);
OpResult opTagDestroy(DB&, std::string_view);
OpResult opTagRelease(DB&, std::string_view);

// Assets and their journal (ops_assets.cpp).
OpResult opAssetSave(DB&, std::string_view);
OpResult opAssetCopy(DB&, std::string_view);
OpResult opAssetAssign(DB&, std::string_view);
OpResult opAssetUnassign(DB&, std::string_view);
OpResult opAssetStatus(DB&, std::string_view);
OpResult opEventAdd(DB&, std::string_view);
OpResult opEventCorrect(DB&, std::string_view);

// Write-off (ops_writeoff.cpp).
OpResult opAssetWriteoff(DB&, std::string_view);

// Documents, locations, sets, pack lists and stock-takings (ops_places.cpp).
OpResult opDocSave(DB&, std::string_view);
OpResult opDocDelete(DB&, std::string_view);
OpResult opLocationSave(DB&, std::string_view);
OpResult opLocationDelete(DB&, std::string_view);
OpResult opSetSave(DB&, std::string_view);
OpResult opSetDelete(DB&, std::string_view);
OpResult opPacklistSave(DB&, std::string_view);
OpResult opPacklistDelete(DB&, std::string_view);
OpResult opPackcheckSave(DB&, std::string_view);
OpResult opInventorySave(DB&, std::string_view);

// Loans, maintenance, compatibility notes and repair cases (ops_loans.cpp).
OpResult opLoanCreate(DB&, std::string_view);
OpResult opLoanReturn(DB&, std::string_view);
OpResult opLoanExtend(DB&, std::string_view);
OpResult opTaskSave(DB&, std::string_view);
OpResult opTaskDelete(DB&, std::string_view);
OpResult opTaskDone(DB&, std::string_view);
OpResult opCompatSave(DB&, std::string_view);
OpResult opCompatDelete(DB&, std::string_view);
OpResult opRmaSave(DB&, std::string_view);
OpResult opRmaReturn(DB&, std::string_view);

// Mass actions, health and index records (ops_mass.cpp).
OpResult opMassApply(DB&, std::string_view);
OpResult opHealthAdd(DB&, std::string_view);
OpResult opIndexAdd(DB&, std::string_view);
OpResult opIndexDelete(DB&, std::string_view);

}  // namespace zarvek::store
