#pragma once
// The flags of the command line, in declaration order, with the configuration key each
// one fills.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "run/params.hpp"

namespace corvane::run {

struct FlagSpec {
    const char* name;       // long name: "pwd"
    const char* shortName;  // "p" or ""
    const char* help;
    const char* key;        // configuration key ("password"), "" when the flag has none
    std::variant<std::string ParamsI::*, bool ParamsI::*, std::int64_t ParamsI::*> field;
};

// All flags but the four Windows commands and `config`, which fill no key.
const std::vector<FlagSpec>& flagSpecs();

}  // namespace corvane::run
