// Command-line flags with the syntax and messages of Go's flag package: one or two leading
// hyphens, "-f=v" or "-f v", booleans only as "-b" or "-b=value", parsing stops at the first
// non-flag or after "--", the last repetition wins.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace zarvek::base {

struct Flag {
  std::string name;
  std::string usage;
  std::string defValue;        // the default as text
  std::string* str = nullptr;  // target of a text flag
  bool* boolean = nullptr;     // target of a bool flag
  bool hidden = false;         // left out of the listing
};

struct FlagSet {
  std::string name;          // shown as "Usage of <name>:"; empty gives "Usage:"
  std::vector<Flag> flags;
  std::vector<std::string> args;     // what is left after parsing
  std::function<std::string(const FlagSet&)> usage;  // replaces the default usage text
};

// Declare a text or bool flag; the target receives its default at once.
void AddString(FlagSet& fs, const std::string& name, std::string* target, const std::string& def,
               const std::string& usage);
void AddBool(FlagSet& fs, const std::string& name, bool* target, bool def, const std::string& usage);

// The flag listing as Go's PrintDefaults writes it: sorted by name, two lines per flag.
std::string FlagDefaults(const FlagSet& fs);

// The usage text: fs.usage when set, else "Usage of <name>:\n" and the listing.
std::string FlagUsage(const FlagSet& fs);

enum class FlagResult { Ok, Help, Error };

// Parses args (without the program name). Help: -h or -help that is not a declared flag;
// Error: a bad flag. In both cases diag receives what Go prints on standard error (the error
// line, then the usage); the caller ends with 0 after Help and 2 after Error.
FlagResult ParseFlags(FlagSet& fs, const std::vector<std::string>& args, std::string& diag);

}  // namespace zarvek::base
