# Writes a C++ source that embeds the web client's files with .incbin, so that large
# bundles cost the compiler nothing. The file's hash is written beside each entry, so a
# changed file changes the source and the object is rebuilt.
if(EXISTS ${SRC}/web/dist/index.html)
    set(DIR ${SRC}/web/dist)
else()
    set(DIR ${SRC}/web/fallback)
endif()
file(GLOB_RECURSE FILES RELATIVE ${DIR} ${DIR}/*)
list(SORT FILES)

set(ASM "")
set(TABLE "")
set(I 0)
foreach(F ${FILES})
    file(MD5 ${DIR}/${F} H)
    string(APPEND ASM "    \".globl corvane_static_${I}\\n\"\n    \".globl corvane_static_${I}_end\\n\"\n    \".balign 16\\n\"\n    \"corvane_static_${I}:\\n\"\n    \".incbin \\\"${DIR}/${F}\\\"\\n\"\n    \"corvane_static_${I}_end:\\n\"\n    \".byte 0\\n\"  // ${H}\n")
    string(APPEND TABLE "    {\"static/${F}\", corvane_static_${I}, corvane_static_${I}_end},\n")
    string(APPEND DECLS "extern const unsigned char corvane_static_${I}[];\nextern const unsigned char corvane_static_${I}_end[];\n")
    math(EXPR I "${I} + 1")
endforeach()

set(CONTENT "// generated from ${DIR}; do not edit
#include \"http/embedded.hpp\"

#if defined(_WIN32)
#define CORVANE_RODATA \".section .rdata\\n\"
#else
#define CORVANE_RODATA \".section .rodata\\n\"
#endif

__asm__(CORVANE_RODATA
${ASM}    \".text\\n\");

extern \"C\" {
${DECLS}}

namespace {
struct Raw { const char* name; const unsigned char* begin; const unsigned char* end; };
const Raw kRaw[] = {
${TABLE}    {nullptr, nullptr, nullptr},
};
}  // namespace

namespace corvane::http {
std::vector<EmbeddedFile> embeddedFiles() {
    std::vector<EmbeddedFile> out;
    for (const Raw* r = kRaw; r->name; ++r)
        out.push_back({r->name, std::string_view(reinterpret_cast<const char*>(r->begin),
                                                 static_cast<size_t>(r->end - r->begin))});
    return out;
}
}  // namespace corvane::http
")
if(EXISTS ${OUT})
    file(READ ${OUT} OLD)
else()
    set(OLD "")
endif()
if(NOT OLD STREQUAL CONTENT)
    file(WRITE ${OUT} "${CONTENT}")
endif()
