#pragma once
// A JSON text made into a script value directly, for the web process extension: a long answer
// read as one script string and then parsed by the page costs two copies of every text in it
// and a parse that grows each long string by doublings; built here, a text is converted once,
// straight from the UTF-8 of the answer.
#include <JavaScriptCore/JavaScript.h>

#include <string_view>

namespace drovanel::platform::gtk {

// `json` as a value of `ctx`, as JSON.parse makes it; null when it is not JSON, and where it
// holds what only JSON.parse makes alike: a "__proto__" key (an own property there, the
// prototype here) or nesting deeper than this reader goes. Nothing is thrown into `ctx`.
JSValueRef script_value_from_json(JSContextRef ctx, std::string_view json);

}  // namespace drovanel::platform::gtk
