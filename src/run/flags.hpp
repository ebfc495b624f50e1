#pragma once
// The flags of the command line, in declaration order, with the configuration key each
// one fills.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "run/params.hpp"

namespace corvane::run {

struct FlagSpec {
    const char* name;       // long name: "pwd"
    const char* shortName;  // "p" or ""
    const char* help;
    const char* key;        // configuration key ("password"), "" when the flag has none
    std::variant<std::string ParamsI::*, bool ParamsI::*, std::int64_t ParamsI::*> field;
};

// All flags but the four Windows commands and `config`, which fill no key: one per
// configuration key, in declaration order.
const std::vector<FlagSpec>& flagSpecs();

// The key in the form the file is written with ("whitelist").
std::string lowerKey(std::string_view key);

// Sets the field of `f` from a text found in an environment variable or the file:
// switches take 1, t, T, TRUE, true, True and their false forms, `passwordExpire` a
// decimal integer. Fails, changing nothing, when the text is no value of the field's type.
Result<void> setFromText(ParamsI& p, const FlagSpec& f, std::string_view text);

}  // namespace corvane::run
