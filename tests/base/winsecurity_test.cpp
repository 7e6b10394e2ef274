#include "base/winsecurity.h"

#include <gtest/gtest.h>

namespace zarvek::base {
namespace {

TEST(WinSecurity, OwnerOnlyModes) {
  struct Case {
    unsigned mode;
    bool ownerOnly;
  } cases[] = {{0600, true}, {0700, true}, {0400, true}, {0, true},
               {0644, false}, {0640, false}, {0604, false}, {0755, false}, {0666, false}, {0610, false}};
  for (const Case& c : cases) EXPECT_EQ(OwnerOnlyMode(c.mode), c.ownerOnly) << std::oct << c.mode;
}

TEST(WinSecurity, ProtectedListForTheUserAndSystemOnly) {
  const std::string sid = "S-1-5-21-3623811015-3361044348-30300820-1013";
  EXPECT_EQ(OwnerOnlySDDL(sid, false), "D:P(A;;FA;;;" + sid + ")(A;;FA;;;SY)");
  // A folder hands the same two grants down to what is created in it.
  EXPECT_EQ(OwnerOnlySDDL(sid, true), "D:P(A;OICI;FA;;;" + sid + ")(A;OICI;FA;;;SY)");
}

TEST(WinSecurity, NoListFromWhatIsNoSid) {
  // Anything else could change the meaning of the descriptor text (another entry, another
  // trustee such as WD for everyone).
  for (const char* bad : {"", "S-1-", "S-1-5-", "S-1-5--21", "S-2-5-21", "WD", "S-1-5)(A;;FA;;;WD",
                          "S-1-5-21 ", "s-1-5-21", "S-1-5-x"})
    EXPECT_EQ(OwnerOnlySDDL(bad, false), "") << bad;
  EXPECT_NE(OwnerOnlySDDL("S-1-5-18", false), "");
}

}  // namespace
}  // namespace zarvek::base
