// A store for the tests of the exports and imports: changed directly, with attached files and
// logos added in one call each, and the tag and SVG texts those tests share.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "../tempdir.h"
#include "store/store.h"

namespace zarvek::exchange::testing {

// A logo that parses: one filled square.
inline const std::string kSquareSVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\"/></svg>";
// An SVG document that draws nothing, so the logo reader refuses it.
inline const std::string kEmptySVG = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";

// A stocked tag record of label 1, by default of format 1 (the seeded dogtag).
inline store::Tag tag(int64_t num, int64_t format = 1) {
  store::Tag t;
  t.Num = num;
  t.FormatID = format;
  t.LabelID = 1;
  t.Status = "vorrat";
  return t;
}

// Changes of an open store as the tests make them.
struct StoreEdits {
  std::shared_ptr<store::Store> st;

  // Changes the database directly (defaults are filled afterwards as after every change).
  void change(const std::function<void(store::DB&)>& fn) {
    store::Error e = st->Update([&](store::DB& db) -> store::Error {
      fn(db);
      return {};
    });
    ASSERT_FALSE(e) << e.text;
  }
  // Stores an attached file and returns its ID.
  std::string addFile(const std::string& name, const std::string& mime, const std::string& data) {
    store::FileMeta meta;
    store::Error e = st->AddFile(name, mime, data, meta);
    EXPECT_FALSE(e) << e.text;
    return meta.ID;
  }
  // Adds a logo record for an SVG text and returns its ID.
  int64_t addLogo(const std::string& name, const std::string& svg) {
    std::string file = addFile(name + ".svg", "image/svg+xml", svg);
    int64_t id = 0;
    change([&](store::DB& db) {
      id = db.next("logo");
      db.Logos.push_back({id, name, file});
    });
    return id;
  }
};

// A fresh data folder with its store open.
struct StockedStore : StoreEdits {
  zarvek::testing::TempDir dir;
  explicit StockedStore(const std::string& name) : dir(name) {
    store::Opened o = store::Open((dir.path / "daten").string(), "");
    if (o.err) throw std::runtime_error(o.err.text);
    st = o.store;
  }
};

}  // namespace zarvek::exchange::testing
