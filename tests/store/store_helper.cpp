// A second process for the store tests: it holds a data folder, or changes it in a loop
// until it is killed, printing every change it has committed.
//
//   store_helper hold DIR          open DIR, print "ok" or "error <text>", wait for stdin to close
//   store_helper change DIR        open DIR, print "error <text>" or "open <rev>", then try one
//                                  change and print "saved <rev>" or "refused <text>"
//   store_helper update DIR        open DIR, print "open <dataset_id> <rev>", then loop Update,
//                                  printing "rev <n>" after each committed change
//   store_helper password DIR      open DIR with "", "eins" or "zwei", check every listed file,
//                                  print "open <dataset_id> <rev> <password|-> <ok>/<files>",
//                                  then cycle the password "eins" -> "zwei" -> "" -> "eins" ...,
//                                  printing "pw <password|->" after each committed change
//   store_helper pwkill DIR OLD NEW STEP
//                                  make a folder with password OLD ("-": none) holding attached
//                                  files (one of them listed by no saved change), an upload
//                                  leftover and backup settings, then change the password to
//                                  NEW and die by SIGKILL at STEP ("staged", "switched")
//   store_helper savekill DIR STEP open DIR, bring it to rev 2 with one asset per change, then
//                                  make one more change and die by SIGKILL at STEP of the
//                                  database file's atomic write ("open", ..., "syncdir")
//   store_helper savefail DIR STEP PASSWORD
//                                  as savekill (the folder first given PASSWORD, "-": none), but
//                                  the step fails with EIO: the change, an asset "Abgelehnt", is
//                                  refused; print "refused <text>", then wait for stdin to close
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"

#include "store/store.h"

using namespace zarvek::store;

namespace {

void say(const std::string& line) {
  std::string l = line + "\n";
  ssize_t n = ::write(1, l.data(), l.size());
  (void)n;
}

int hold(const std::string& dir) {
  Opened o = Open(dir, "");
  if (o.err && !o.err.Is(ErrEncrypted)) {
    say("error " + o.err.text);
    return 1;
  }
  say("ok");
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

int change(const std::string& dir) {
  Opened o = Open(dir, "");
  if (o.err) {
    say("error " + o.err.text);
    return 1;
  }
  say("open " + std::to_string(o.store->JSON().rev));
  if (Error e = o.store->Update([](DB&) { return Error(); })) {
    say("refused " + e.text);
    return 0;
  }
  say("saved " + std::to_string(o.store->JSON().rev));
  return 0;
}

int update(const std::string& dir) {
  Opened o = Open(dir, "");
  if (o.err) {
    say("error " + o.err.text);
    return 1;
  }
  Store::Doc doc = o.store->JSON();
  DB db = o.store->Current();
  say("open " + db.DatasetID + " " + std::to_string(doc.rev));
  o.store->OnChange([](int64_t rev) { say("rev " + std::to_string(rev)); });
  for (int64_t i = 0;; i++) {
    Error e = o.store->Update([i](DB& d) {
      // Grow to a few hundred assets, then keep renaming them, so that every save writes a
      // file of some size.
      if (d.Assets.size() < 300) {
        Asset a;
        a.ID = d.next("asset");
        a.Name = "Gerät " + std::to_string(a.ID) + std::string(200, 'x');
        a.Status = "aktiv";
        d.Assets.push_back(a);
        d.touch(a.ID);
      } else {
        Asset& a = d.Assets[size_t(i) % d.Assets.size()];
        a.Name = "Gerät " + std::to_string(i);
        d.event(a.ID, "notiz", "Umbenannt");
      }
      return Error();
    });
    if (e) {
      say("error " + e.text);
      return 1;
    }
  }
}

int password(const std::string& dir) {
  const char* cycle[] = {"eins", "zwei", ""};
  Opened o;
  std::string used;
  for (const char* pw : {"", "eins", "zwei"}) {
    o = Open(dir, pw);
    used = pw;
    if (!o.err) break;
  }
  if (o.err) {
    say("error " + o.err.text);
    return 1;
  }
  // A handful of attached files of some size, so that a change of password takes a while.
  DB db = o.store->Current();
  if (db.Files.size() < 12) {
    for (int i = int(db.Files.size()); i < 12; i++) {
      FileMeta m;
      std::string content = "Datei " + std::to_string(i) + std::string(100000, char('a' + i));
      if (Error e = o.store->AddFile("f" + std::to_string(i) + ".bin", "application/octet-stream", content, m)) {
        say("error " + e.text);
        return 1;
      }
    }
    if (Error e = o.store->Update([](DB&) { return Error(); })) {
      say("error " + e.text);
      return 1;
    }
    db = o.store->Current();
  }
  size_t ok = 0;
  for (const FileMeta& f : db.Files) {
    FileMeta m;
    std::string content;
    if (!o.store->ReadFile(f.ID, m, content) && content.size() == size_t(f.Size)) ok++;
  }
  say("open " + db.DatasetID + " " + std::to_string(db.Rev) + " " + (used.empty() ? "-" : used) + " " +
      std::to_string(ok) + "/" + std::to_string(db.Files.size()));
  size_t next = 0;
  for (size_t i = 0; i < 3; i++)
    if (used == cycle[i]) next = (i + 1) % 3;
  for (;;) {
    std::string pw = cycle[next];
    if (Error e = o.store->SetPassword(pw)) {
      say("error " + e.text);
      return 1;
    }
    say("pw " + (pw.empty() ? std::string("-") : pw));
    next = (next + 1) % 3;
  }
}

std::string killAt;

int pwkill(const std::string& dir, std::string oldPw, std::string newPw) {
  if (oldPw == "-") oldPw.clear();
  if (newPw == "-") newPw.clear();
  auto fail = [](const Error& e) {
    say("error " + e.text);
    return 1;
  };
  Opened o = Open(dir, "");
  if (o.err) return fail(o.err);
  if (Error e = o.store->SetPassword(oldPw)) return fail(e);
  FileMeta m;
  for (const char* name : {"a.txt", "b.txt"})
    if (Error e = o.store->AddFile(name, "text/plain", std::string("Inhalt von ") + name, m)) return fail(e);
  if (Error e = o.store->Update([](DB&) { return Error(); })) return fail(e);
  if (Error e = o.store->WriteSecret("backup.json", "{\"token\":\"geheim-token\",\"passphrase\":\"geheime-phrase\"}"))
    return fail(e);
  // An upload that no change saved: another store of the folder does not list it.
  if (Error e = o.store->AddFile("c.txt", "text/plain", "Abgebrochen", m)) return fail(e);
  Opened again = Open(dir, oldPw);
  if (again.err) return fail(again.err);
  // The leftover of an interrupted upload, in clear.
  std::string leftover = *again.store->filePath(std::string(64, 'e'));
  ::mkdir((dir + "/dateien/ee").c_str(), 0755);
  if (std::string err = zarvek::base::WriteFileAtomic(leftover + ".tmp", "halb hochgeladen"); !err.empty())
    return fail(Error(err));
  passwordStepHook = [](std::string_view step) {
    if (step == killAt) ::raise(SIGKILL);
  };
  if (Error e = again.store->SetPassword(newPw)) return fail(e);
  say("done");
  return 0;
}

// Adds one asset named name ("Gerät <id>" when empty) in a change of its own.
Error addAsset(Store& s, const std::string& name = "") {
  return s.Update([&name](DB& d) {
    Asset a;
    a.ID = d.next("asset");
    a.Name = name.empty() ? "Gerät " + std::to_string(a.ID) : name;
    d.Assets.push_back(a);
    return Error();
  });
}

// Opens dir, gives it password (none: "") and brings it to rev 2, one asset per change.
Opened openAtRev2(const std::string& dir, const std::string& password) {
  Opened o = Open(dir, "");
  if (!o.err && !password.empty()) o.err = o.store->SetPassword(password);
  while (!o.err && o.store->JSON().rev < 2) o.err = addAsset(*o.store);
  if (o.err) say("error " + o.err.text);
  return o;
}

bool isDatabaseFile(std::string_view path) { return path.ends_with(kPlainName) || path.ends_with(kEncName); }

int savekill(const std::string& dir) {
  Opened o = openAtRev2(dir, "");
  if (o.err) return 1;
  zarvek::base::atomicStepHook = [](const std::string& path, std::string_view step) {
    if (step == killAt && path.ends_with(kPlainName)) ::raise(SIGKILL);
    return 0;
  };
  Error e = addAsset(*o.store);
  say(e ? "error " + e.text : "done");
  return 0;
}

int savefail(const std::string& dir, std::string password) {
  if (password == "-") password.clear();
  Opened o = openAtRev2(dir, password);
  if (o.err) return 1;
  zarvek::base::atomicStepHook = [](const std::string& path, std::string_view step) {
    return step == killAt && isDatabaseFile(path) ? EIO : 0;
  };
  Error e = addAsset(*o.store, "Abgelehnt");
  say(e ? "refused " + e.text : "saved");
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "savekill") {
    killAt = argv[3];
    return savekill(argv[2]);
  }
  if (argc == 5 && std::string(argv[1]) == "savefail") {
    killAt = argv[3];
    return savefail(argv[2], argv[4]);
  }
  if (argc == 6 && std::string(argv[1]) == "pwkill") {
    killAt = argv[5];
    return pwkill(argv[2], argv[3], argv[4]);
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_helper hold|update|password DIR | pwkill DIR OLD NEW STEP\n");
    return 2;
  }
  std::string mode = argv[1], dir = argv[2];
  if (mode == "hold") return hold(dir);
  if (mode == "change") return change(dir);
  if (mode == "update") return update(dir);
  if (mode == "password") return password(dir);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
