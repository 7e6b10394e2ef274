/*
 * Declares flags into a FlagSet, writes their listing and usage text, and parses an argument list
 * into the flags' targets. AddString and AddBool store a Flag holding the default as text and a
 * pointer to the caller's variable, which must stay valid while ParseFlags writes through it.
 * Arguments left after parsing go to fs.args. Help and error text both come from FlagUsage, so a
 * custom fs.usage also changes what ParseFlags puts into diag.
 */
#include "base/flags.h"

#include <algorithm>

#include "base/utf8.h"

namespace zarvek::base {

void AddString(FlagSet& fs, const std::string& name, std::string* target, const std::string& def,
               const std::string& usage) {
  *target = def;
  fs.flags.push_back(Flag{name, usage, def, target, nullptr});
}

void AddBool(FlagSet& fs, const std::string& name, bool* target, bool def, const std::string& usage) {
  *target = def;
  fs.flags.push_back(Flag{name, usage, def ? "true" : "false", nullptr, target});
}

std::string FlagDefaults(const FlagSet& fs) {
  std::vector<const Flag*> sorted;
  for (const auto& f : fs.flags)
    if (!f.hidden) sorted.push_back(&f);
  // Sorted pointers into fs.flags, so no Flag is copied; they stay valid because fs is not changed
  // here.
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    // A name in back quotes inside the usage names the value; else the kind of the flag does.
    std::string usage = f->usage, valueName = f->boolean ? "" : "string";
    size_t a = usage.find('`');
    if (a != std::string::npos) {
      size_t b = usage.find('`', a + 1);
      if (b != std::string::npos) {
        valueName = usage.substr(a + 1, b - a - 1);
        usage = usage.substr(0, a) + valueName + usage.substr(b + 1);
      }
    }
    if (!valueName.empty()) line += " " + valueName;
    // Only a one-letter name with no value name fits the four columns "  -v", and its usage then
    // follows on the same line after a tab. "  -o string" is longer, so its usage goes on the next
    // line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    // A default of false or the empty string is the zero value and is not shown.
    bool zero = f->boolean ? f->defValue == "false" : f->defValue.empty();
    if (!zero) line += f->boolean ? " (default " + f->defValue + ")" : " (default " + Quote(f->defValue) + ")";
    out += line + "\n";
  }
  return out;
}

std::string FlagUsage(const FlagSet& fs) {
  if (fs.usage) return fs.usage(fs);
  std::string head = fs.name.empty() ? "Usage:\n" : "Usage of " + fs.name + ":\n";
  return head + FlagDefaults(fs);
}

// Only these twelve spellings are accepted; "yes" or "TRUE " fails.
static bool parseBool(const std::string& s, bool& out) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes)
    if (s == y) return out = true, true;
  for (const char* n : no)
    if (s == n) return out = false, true;
  return false;
}

FlagResult ParseFlags(FlagSet& fs, const std::vector<std::string>& args, std::string& diag) {
  auto fail = [&](const std::string& msg) {
    diag = msg + "\n" + FlagUsage(fs);
    return FlagResult::Error;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" or any argument without a leading hyphen ends the flags and is kept in fs.args.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {
        i++;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    i++;
    bool hasValue = false;
    std::string value;
    // Searching from index 1 splits "-x=" into name "x" and an empty value, which a text flag
    // accepts.
    size_t eq = name.find('=', 1);
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name = name.substr(0, eq);
    }
    Flag* flag = nullptr;
    // Without break, the last declared flag of a given name is chosen.
    for (auto& f : fs.flags)
      if (f.name == name) flag = &f;
    if (!flag) {
      // -h and -help are only special when no declared flag has that name.
      if (name == "help" || name == "h") {
        diag = FlagUsage(fs);
        return FlagResult::Help;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (flag->boolean) {
      if (!hasValue) {
        *flag->boolean = true;
      } else if (!parseBool(value, *flag->boolean)) {
        return fail("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
      }
    } else {
      // "-o v" takes the next argument even when it starts with a hyphen.
      if (!hasValue && i < args.size()) {
        hasValue = true;
        value = args[i++];
      }
      if (!hasValue) return fail("flag needs an argument: -" + name);
      *flag->str = value;
    }
  }
  fs.args.assign(args.begin() + long(i), args.end());
  return FlagResult::Ok;
}

}  // namespace zarvek::base
