# Writes OUT, a C++ source whose lookup_page() returns the bytes of IN.
file(READ "${IN}" page)
file(WRITE "${OUT}" "// Generated from rdap/page/lookup_page.html by rdap/embed_page.cmake.\n#include \"rdap/lookup_page.h\"\n\nnamespace rdap {\n\nstd::string_view lookup_page() {\n  static constexpr std::string_view page = R\"vornpage(${page})vornpage\";\n  return page;\n}\n\n}  // namespace rdap\n")
