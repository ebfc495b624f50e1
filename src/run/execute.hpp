#pragma once
// The command line, the configuration file and the order in which they win.
#include "common/result.hpp"
#include "run/config.hpp"
#include "run/params.hpp"

namespace corvane::run {

// Parses the command line, finds and reads the configuration file, fills the settings
// (per key: flag > environment variable named as the key in capitals > file > default),
// builds the white and then the black list and rewrites the file. An error with an empty
// text means the process ends quietly: the usage (`--help`) or the parser's message has
// been printed. Other errors are for the caller to print: an IP list's error, or
// "写入配置文件失败" and the reason on the next line.
Result<void> Execute(int argc, char** argv);

// The Windows commands given on the command line.
const Commands& commands();

}  // namespace corvane::run
