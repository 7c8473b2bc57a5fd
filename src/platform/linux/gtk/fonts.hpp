#pragma once
// The page set's font stacks name the families of another desktop first. WebKit looks each one
// up in fontconfig, per face, before it reaches one this machine has; those failed lookups cost
// the first paint tens of milliseconds. The style sheets are served with the families WebKit
// would refuse left out, which leaves the fonts the page gets as they were.
#include <functional>
#include <string>
#include <string_view>

namespace drovanel::platform::gtk {

// `css` with every font stack (a `font-family` or custom property value that ends in a generic
// family) stripped of the named families `available` refuses.
std::string drop_missing_font_families(std::string_view css,
                                       const std::function<bool(std::string_view)>& available);

// Whether WebKit takes fontconfig's match for `family`: the match has that family, or the
// configuration binds the matched family to it (an alias such as Arial's metric twin).
bool font_family_available(std::string_view family);

}  // namespace drovanel::platform::gtk
