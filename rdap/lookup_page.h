#pragma once
// The lookup page served at "/": one HTML document, its script at
// /page.js and its style at /page.css (our own paths, so that the page's
// policy allows no inline script), which asks /domain/NAME of the same
// origin. Their sources are in rdap/page/, built in.

#include <string_view>

namespace rdap {

std::string_view lookup_page();
std::string_view lookup_page_script();
std::string_view lookup_page_style();

}  // namespace rdap
