#pragma once
// The lookup page served at "/": one HTML document with its style and
// script inline (nothing fetched from elsewhere), which asks /domain/NAME
// of the same origin. Its source is rdap/page/lookup_page.html, built in.

#include <string_view>

namespace rdap {

std::string_view lookup_page();

}  // namespace rdap
