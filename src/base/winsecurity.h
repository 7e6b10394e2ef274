// Owner-only access on Windows, as plain text work: the security descriptor that a file or
// folder gets where Linux gives it an owner-only mode (0600, 0700). Built and tested on every
// platform; filesys_windows.cpp hands the text to the system at creation.
#pragma once
#include <string>
#include <string_view>

namespace zarvek::base {

// Whether a file or folder created with mode is for its owner alone (no group or other bits).
bool OwnerOnlyMode(unsigned mode);

// The security descriptor (SDDL) of an owner-only file or folder: a protected access list,
// so that nothing of the parent folder's rights is inherited, granting full access to the
// user of userSid ("S-1-5-21-…") and to SYSTEM, and to no one else. A folder passes both
// grants on to everything created in it. "" when userSid is no SID text.
std::string OwnerOnlySDDL(std::string_view userSid, bool folder);

}  // namespace zarvek::base
