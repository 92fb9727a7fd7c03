# Writes OUT, a C++ source whose FUNC() returns the bytes of IN.
file(READ "${IN}" page)
get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}" "// Generated from rdap/page/${name} by rdap/embed_page.cmake.\n#include \"rdap/lookup_page.h\"\n\nnamespace rdap {\n\nstd::string_view ${FUNC}() {\n  static constexpr std::string_view page = R\"vornpage(${page})vornpage\";\n  return page;\n}\n\n}  // namespace rdap\n")
