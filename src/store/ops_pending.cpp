// Operations whose behaviour is not built yet: each reads its request as the finished
// operation will (refusing unreadable data or going on with it) and then refuses plainly.
#include <map>

#include "store/ops.h"
#include "store/request.h"

namespace zarvek::store {

namespace {

// Stands for the small request records of these operations: any JSON object.
using AnyObject = std::map<std::string, base::json::Raw>;

// Chooses what a stub does with its request before refusing. With refused, the request is decoded
// as its type, and unreadable data gets that decode's refusal. With ignored, nothing is read, so
// any input, even unreadable, reaches the plain refusal.
enum Unreadable { refused, ignored };

template <class Req, Unreadable mode> OpResult pending(std::string_view raw, std::string_view name) {
  // The decoded value is dropped; only a refusal thrown by the decode matters. For ignored, the if
  // constexpr removes the call entirely.
  if constexpr (mode == refused) decodeOrRefuse<Req>(raw);
  // Every call that gets this far throws, so no stub changes the DB or returns a value. For
  // example, "task.done" always answers with this sentence naming task.done.
  throw Error("Die Aktion „" + std::string(name) + "“ ist in dieser Version noch nicht verfügbar.");
}

}  // namespace

// The DB stays unnamed because nothing is stored. Saves, creates and the object requests of
// writeoff, rma.return and mass.apply use refused. The deletes, loan.return, loan.extend and
// task.done use ignored.
OpResult opAssetWriteoff(DB&, std::string_view raw) { return pending<AnyObject, refused>(raw, "asset.writeoff"); }
OpResult opDocSave(DB&, std::string_view raw) { return pending<DocRef, refused>(raw, "doc.save"); }
OpResult opDocDelete(DB&, std::string_view raw) { return pending<idReq, ignored>(raw, "doc.delete"); }
OpResult opLocationSave(DB&, std::string_view raw) { return pending<Location, refused>(raw, "location.save"); }
OpResult opLocationDelete(DB&, std::string_view raw) { return pending<idReq, ignored>(raw, "location.delete"); }
OpResult opSetSave(DB&, std::string_view raw) { return pending<Set, refused>(raw, "set.save"); }
OpResult opSetDelete(DB&, std::string_view raw) { return pending<idReq, ignored>(raw, "set.delete"); }
OpResult opPacklistSave(DB&, std::string_view raw) { return pending<Packlist, refused>(raw, "packlist.save"); }
OpResult opPacklistDelete(DB&, std::string_view raw) { return pending<idReq, ignored>(raw, "packlist.delete"); }
OpResult opPackcheckSave(DB&, std::string_view raw) { return pending<PackCheck, refused>(raw, "packcheck.save"); }
OpResult opInventorySave(DB&, std::string_view raw) { return pending<Inventory, refused>(raw, "inventory.save"); }
OpResult opLoanCreate(DB&, std::string_view raw) { return pending<Loan, refused>(raw, "loan.create"); }
// With ignored no type is decoded, so AnyObject here only fills the template argument.
OpResult opLoanReturn(DB&, std::string_view raw) { return pending<AnyObject, ignored>(raw, "loan.return"); }
OpResult opLoanExtend(DB&, std::string_view raw) { return pending<AnyObject, ignored>(raw, "loan.extend"); }
OpResult opTaskSave(DB&, std::string_view raw) { return pending<Task, refused>(raw, "task.save"); }
OpResult opTaskDelete(DB&, std::string_view raw) { return pending<idReq, ignored>(raw, "task.delete"); }
OpResult opTaskDone(DB&, std::string_view raw) { return pending<AnyObject, ignored>(raw, "task.done"); }
OpResult opCompatSave(DB&, std::string_view raw) { return pending<Compat, refused>(raw, "compat.save"); }
OpResult opCompatDelete(DB&, std::string_view raw) { return pending<idReq, ignored>(raw, "compat.delete"); }
OpResult opRmaSave(DB&, std::string_view raw) { return pending<RMA, refused>(raw, "rma.save"); }
// Unlike loan.return, this request is decoded: any JSON object passes and other input is refused.
OpResult opRmaReturn(DB&, std::string_view raw) { return pending<AnyObject, refused>(raw, "rma.return"); }
OpResult opMassApply(DB&, std::string_view raw) { return pending<AnyObject, refused>(raw, "mass.apply"); }
OpResult opHealthAdd(DB&, std::string_view raw) { return pending<Health, refused>(raw, "health.add"); }
OpResult opIndexAdd(DB&, std::string_view raw) { return pending<DriveIndex, refused>(raw, "index.add"); }
OpResult opIndexDelete(DB&, std::string_view raw) { return pending<idReq, ignored>(raw, "index.delete"); }

}  // namespace zarvek::store
