// The sub-command that runs the backup server: "zarvek server ..." (or "backup-server").
#pragma once
#include <string>
#include <vector>

namespace zarvek::backup {

// Runs the backup server with the arguments after the sub-command word and returns the exit
// code: 0 after the help flags or --neues-token, 2 for bad flags, a missing --dir or a token
// shorter than 16 bytes, 1 when the server fails. The token defaults to the environment
// variable ZARVEK_BACKUP_TOKEN and is never shown in the usage.
int ServerMain(const std::vector<std::string>& args);

}  // namespace zarvek::backup
