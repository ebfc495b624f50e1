#pragma once
// The command line, the configuration file and the order in which they win.
#include <string>

#include "common/result.hpp"
#include "run/params.hpp"

namespace corvane::run {

// Parses the command line, finds and reads the configuration file, fills the settings
// (flag > environment variable > file > default), builds the IP lists and rewrites the
// file. `--help` prints the usage and ends the process. The error's text is what the
// caller prints (empty when it was printed already).
Result<void> Execute(int argc, char** argv);

// The Windows commands given on the command line.
const Commands& commands();

// Writes the current settings to the configuration file; failures are ignored.
void SyncConfigFromParams();

}  // namespace corvane::run
