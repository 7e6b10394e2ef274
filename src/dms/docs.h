// What the program does with its document records and the document-management system (DMS):
// search Paperless-ngx, fetch a document's file as an offline copy, test every linked document
// for presence, and leave a note in Paperless-ngx that points back to the asset. No store lock
// is held while the DMS is asked: settings and records are copied first.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dms/client.h"

namespace zarvek::store {
struct Store;
}

namespace zarvek::dms {

// A failed action: the German text for the user (empty: none) and the HTTP status that
// answers it (404 for a document the database does not link to the DMS, 500 when the store
// cannot keep a file, else 400).
struct ActionError {
  std::string text;
  int status = 400;
  explicit operator bool() const { return !text.empty(); }
};

// The DMS settings of s's database.
store::DMS Settings(store::Store& s);

// The documents of a Paperless-ngx search for q (25 at most): their IDs and what the search
// answer says of them, with their links. Whatever the status, the answer is read as a search
// result; one that does not decode has none, and a hit whose ID is not an integer is skipped.
// An answer over the client's limit is an error rather than an empty result.
ActionError Search(const store::DMS& dms, std::string_view q, std::vector<std::string>& ids,
                   std::vector<dmsInfo>& results);

// Downloads the file of document record docID from the DMS, stores it and records it (file
// and SHA-256) on the record through "doc.save".
ActionError Fetch(store::Store& s, int64_t docID);

// Looks every document record with a DMS ID up in the DMS and records when it was checked and
// whether the DMS still has it; a refused save is not reported. Records that could not be
// looked up count as errors, with the last one's text.
struct CheckResult {
  int64_t checked = 0, errors = 0, missing = 0;
  std::string lastError;
};
ActionError Check(store::Store& s, CheckResult& out);

// Adds a note to the Paperless-ngx document of record docID that names its asset and the
// asset's tag.
ActionError Backref(store::Store& s, int64_t docID);

}  // namespace zarvek::dms
