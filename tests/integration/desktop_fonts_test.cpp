// The page set's font stacks served without the families this machine lacks.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <set>
#include <string>

#include "platform/linux/gtk/fonts.hpp"

namespace drovanel::platform::gtk {
namespace {

TEST(Fonts, StacksLoseTheMissingFamiliesAndNothingElseChanges) {
  const std::set<std::string, std::less<>> installed = {"Noto Sans", "DejaVu Sans Mono"};
  auto available = [&](std::string_view family) { return installed.contains(family); };
  struct Case {
    std::string css, served;
  };
  const Case cases[] = {
      // The page set's own shape: custom properties on :root, minified.
      {R"(:root{--font:"Microsoft YaHei UI","Noto Sans",system-ui,sans-serif;--mono:"Consolas",monospace})",
       R"(:root{--font:"Noto Sans",system-ui,sans-serif;--mono:monospace})"},
      {"a:hover{color:red;font-family:'Segoe UI',\r\n\f serif}",
       "a:hover{color:red;font-family:serif}"},
      {"@media (max-width:600px){.a{font-family:Consolas,DejaVu Sans Mono,monospace}}",
       "@media (max-width:600px){.a{font-family:DejaVu Sans Mono,monospace}}"},
      // Nothing to leave out: byte for byte as it was, spaces included.
      {R"(.b{font-family: "Noto Sans", sans-serif })",
       R"(.b{font-family: "Noto Sans", sans-serif })"},
      // Not font stacks: no generic family at the end, another property, a var().
      {"--shadow:0 1px 2px rgba(0,0,0,.3),0 0 1px red;--x:Consolas,Segoe",
       "--shadow:0 1px 2px rgba(0,0,0,.3),0 0 1px red;--x:Consolas,Segoe"},
      {"p{font:15px Consolas,monospace;font-family:var(--font)}",
       "p{font:15px Consolas,monospace;font-family:var(--font)}"},
      {R"(.c{font-family:"A\"B",sans-serif})", R"(.c{font-family:"A\"B",sans-serif})"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_missing_font_families(c.css, available), c.served);
}

// fontconfig answers every family with some font; only the ones WebKit accepts count.
TEST(Fonts, AFamilyIsAvailableWhenFontconfigsMatchIsThatFamily) {
  EXPECT_FALSE(font_family_available("Drovanel No Such Family"));
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Drovanel No Such Family"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  ASSERT_NE(match, nullptr);
  FcChar8* fallback = nullptr;
  ASSERT_EQ(FcPatternGetString(match, FC_FAMILY, 0, &fallback), FcResultMatch);
  EXPECT_TRUE(font_family_available(reinterpret_cast<const char*>(fallback))) << fallback;
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);
}

}  // namespace
}  // namespace drovanel::platform::gtk
