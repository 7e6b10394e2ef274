#include "desktop/windesktop.h"

#include "base/utf8.h"

namespace zarvek::desktop {
namespace {

// Characters of a URL (RFC 3986: unreserved, reserved and '%'). Everything else, among it the
// blank, the double quote and control characters, could end the address on a command line or
// be read by the handler as something other than an address.
bool urlChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(char(c)) != std::string_view::npos;
}

}  // namespace

std::vector<std::string> windowsBrowserCandidates(std::string_view programFilesX86, std::string_view programFiles,
                                                  std::string_view localAppData) {
  static constexpr std::string_view kBrowsers[] = {
      "Microsoft\\Edge\\Application\\msedge.exe",
      "Google\\Chrome\\Application\\chrome.exe",
      "BraveSoftware\\Brave-Browser\\Application\\brave.exe",
      "Chromium\\Application\\chrome.exe",
  };
  std::vector<std::string> out;
  for (std::string_view root : {programFilesX86, programFiles, localAppData}) {
    if (root.empty()) continue;
    std::string dir(root);
    // "C:\" keeps its separator; any other folder loses trailing ones before the join.
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    for (std::string_view b : kBrowsers) out.push_back(dir + std::string(b));
  }
  return out;
}

base::Command windowsBrowserCommand(const std::string& path, const std::vector<std::string>& args) {
  base::Command cmd;
  cmd.argv.push_back(path);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.hideWindow = false;
  return cmd;
}

std::string windowsOpener(std::string_view url, std::vector<std::string>& argv) {
  std::string lower = base::ToLower(url);
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
    return "keine http- oder https-Adresse";
  for (unsigned char c : url)
    if (!urlChar(c)) return "unzulässiges Zeichen in der Adresse";
  argv = {"rundll32", "url.dll,FileProtocolHandler", std::string(url)};
  return "";
}

ErrorBox windowsErrorBox(std::string_view message) { return ErrorBox{std::string(message), "Zarvek", kErrorBoxType}; }

}  // namespace zarvek::desktop
