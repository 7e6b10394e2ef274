/*
 * Runs the backup server sub-command: it declares the flags, parses them, and maps each outcome to
 * an exit code. After parsing, the checks run in a fixed order: the TLS platform check, then the
 * optional token generation, then the check of --dir and the token. Only when all of these pass
 * does it hand over to Serve.
 */
#include "backup/command.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup/server.h"
#include "base/flags.h"
#include "net/server.h"

namespace zarvek::backup {

namespace {

constexpr size_t kMinToken = 16;

// Flushes right away so the message is out even when the process exits on the next line.
void toStderr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

std::string usage(const base::FlagSet& fs) {
  return "Zarvek-Backup-Server\n\n"
         "Aufruf: Zarvek server --dir /srv/zarvek-backup --token <Token> [--listen :8790] [--cert c.pem --key k.pem]\n\n" +
         base::FlagDefaults(fs) +
         "\nDie Sicherungen kommen bereits verschlüsselt an – der Server kennt das Backup-Passwort nie.\n"
         "Öffentlich erreichbar nur mit HTTPS (--cert/--key oder hinter einem Reverse-Proxy).\n";
}

}  // namespace

int ServerMain(const std::vector<std::string>& args) {
  base::FlagSet fs;
  fs.usage = usage;
  std::string dir, listen, token, cert, key;
  bool newToken = false;
  base::AddString(fs, "dir", &dir, "", "Ablageordner für die Sicherungen (Pflicht)");
  base::AddString(fs, "listen", &listen, ":8790", "Adresse und Port");
  // The environment value only becomes the flag's default, so a --token given on the command line
  // overrides it.
  const char* env = std::getenv("ZARVEK_BACKUP_TOKEN");
  base::AddString(fs, "token", &token, env ? env : "", "Zugangstoken (oder Umgebungsvariable ZARVEK_BACKUP_TOKEN)");
  fs.flags.back().defValue.clear();  // the listing never shows the token
  base::AddString(fs, "cert", &cert, "", "TLS-Zertifikat (PEM), für HTTPS");
  base::AddString(fs, "key", &key, "", "TLS-Schlüssel (PEM)");
  base::AddBool(fs, "neues-token", &newToken, false, "zufälliges Token erzeugen und ausgeben");

  std::string diag;
  switch (base::ParseFlags(fs, args, diag)) {
    case base::FlagResult::Help:
      toStderr(diag);
      return 0;
    case base::FlagResult::Error:
      toStderr(diag);
      return 2;
    case base::FlagResult::Ok:
      break;
  }
  // This runs before --neues-token is handled, so --cert or --key on a platform without TLS fails
  // with exit 2 even when only a token was asked for.
  if ((!cert.empty() || !key.empty()) && !net::CanServeTLS()) {
    toStderr("Fehler: HTTPS mit --cert/--key gibt es nur in der Linux-Version von Zarvek. Unter Windows "
             "den Server ohne --cert/--key hinter einem Reverse-Proxy mit HTTPS betreiben.\n");
    return 2;
  }
  // The token goes to stdout, not stderr, and the process exits before --dir and the token are
  // checked, so no --dir is needed here.
  if (newToken) {
    std::string t;
    if (!NewToken(t)) {
      toStderr("Zufallszahlen nicht verfügbar\n");
      return 1;
    }
    t += "\n";
    std::fwrite(t.data(), 1, t.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  // The length counts bytes, so a 15-byte token gives the usage, the error and exit 2.
  if (dir.empty() || token.size() < kMinToken) {
    toStderr(usage(fs) +
             "\nFehler: --dir und ein Token mit mindestens 16 Zeichen sind nötig (z. B. mit --neues-token erzeugen).\n");
    return 2;
  }
  // An empty text from Serve means a clean end; any other text is printed and gives exit 1.
  std::string err = Serve(listen, dir, token, cert, key);
  if (err.empty()) return 0;
  toStderr(err + "\n");
  return 1;
}

}  // namespace zarvek::backup
