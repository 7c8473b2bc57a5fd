#include "platform/linux/gtk/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <array>
#include <memory>
#include <vector>

namespace drovanel::platform::gtk {

namespace {

constexpr std::array<std::string_view, 9> GENERIC_FAMILIES = {
    "serif",     "sans-serif",    "monospace", "cursive",     "fantasy",
    "system-ui", "ui-sans-serif", "ui-serif",  "ui-monospace"};

// CSS's white space: space, tab, line feed, carriage return and form feed.
bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_css_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_css_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_generic(std::string_view item) {
  for (auto g : GENERIC_FAMILIES)
    if (item == g) return true;
  return false;
}

std::vector<std::string_view> split_commas(std::string_view value) {
  std::vector<std::string_view> items;
  for (size_t from = 0;;) {
    const size_t comma = value.find(',', from);
    items.push_back(trim(value.substr(from, comma - from)));
    if (comma == std::string_view::npos) return items;
    from = comma + 1;
  }
}

// The value of one declaration, rewritten when it is a font stack; as it was otherwise.
std::string stack(std::string_view value, const std::function<bool(std::string_view)>& available) {
  const auto items = split_commas(value);
  if (items.size() < 2 || !is_generic(items.back())) return std::string(value);
  std::string out;
  bool dropped = false;
  for (auto item : items) {
    std::string_view name = item;
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') &&
        name.back() == name.front())
      name = name.substr(1, name.size() - 2);
    // Quotes, escapes or a var() inside: not a plain name, kept as it is.
    const bool plain = name.find_first_of("\"'\\()") == std::string_view::npos;
    if (!is_generic(item) && plain && !available(name)) {
      dropped = true;
      continue;
    }
    if (!out.empty()) out += ',';
    out += item;
  }
  return dropped ? out : std::string(value);
}

}  // namespace

std::string drop_missing_font_families(std::string_view css,
                                       const std::function<bool(std::string_view)>& available) {
  std::string out;
  out.reserve(css.size());
  size_t at = 0;
  while (at < css.size()) {
    // A declaration's name runs back from its colon to the block's brace or the semicolon.
    const size_t colon = css.find(':', at);
    if (colon == std::string_view::npos) break;
    size_t start = colon;
    while (start > at && css[start - 1] != '{' && css[start - 1] != ';' && css[start - 1] != '}')
      --start;
    const std::string_view name = trim(css.substr(start, colon - start));
    const size_t end = css.find_first_of(";}", colon + 1);
    if (end == std::string_view::npos) break;
    const std::string_view value = css.substr(colon + 1, end - colon - 1);
    // The colon of a selector (":root{", "a:hover{"): the block's declarations follow its brace.
    if (const size_t brace = value.find('{'); brace != std::string_view::npos) {
      const size_t next = colon + 1 + brace + 1;
      out.append(css.substr(at, next - at));
      at = next;
      continue;
    }
    out.append(css.substr(at, colon + 1 - at));
    if (name == "font-family" || name.starts_with("--")) {
      out += stack(value, available);
    } else {
      out.append(value);
    }
    at = end;
  }
  out.append(css.substr(at));
  return out;
}

bool font_family_available(std::string_view family) {
  const std::string name(family);
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(),
                                                                  FcPatternDestroy);
  if (!pattern) return true;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
      FcFontMatch(nullptr, pattern.get(), &result), FcPatternDestroy);
  FcChar8* matched = nullptr;
  // Nothing to compare: kept, as a family is only ever left out when it surely fails.
  if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &matched) != FcResultMatch)
    return true;
  auto same = [&](const FcChar8* s) {
    return strcasecmp(reinterpret_cast<const char*>(s), reinterpret_cast<const char*>(matched)) ==
           0;
  };
  FcChar8* configured = nullptr;
  if (FcPatternGetString(pattern.get(), FC_FAMILY, 0, &configured) == FcResultMatch &&
      same(configured))
    return true;
  FcValue v;
  FcValueBinding binding;
  for (int i = 0;
       FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &v, &binding) == FcResultMatch; ++i)
    if (binding != FcValueBindingWeak && v.type == FcTypeString && same(v.u.s)) return true;
  return false;
}

}  // namespace drovanel::platform::gtk
