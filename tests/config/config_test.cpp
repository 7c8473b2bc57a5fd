// The built-in configuration and the embedded page table generated from the page build.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <regex>

#include "app_context.hpp"
#include "base64.hpp"

namespace drovanel::config {
namespace {

// Builds the application context from the built-in configuration and pins every field that it
// checks to a fixed value, so any change to the built-in configuration or the window setup must be
// made here too.
TEST(AppConfig, PolicyWindowsAndUpdater) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  // The policy lets pages connect only to their own origin and to the update origin, which must
  // therefore be the origin of the updater endpoint checked next.
  EXPECT_EQ(ctx->csp, std::string("default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                  "img-src 'self' data:; connect-src 'self' ") +
                          std::string(UPDATE_ORIGIN));
  EXPECT_EQ(ctx->updater.endpoints, std::vector<std::string>{std::string(UPDATE_ORIGIN) +
                                                             "/downloads/drovanel/latest.json"});
  // Only the length of the key text is checked here, not what it holds.
  EXPECT_EQ(ctx->updater.public_key.size(), 152u);
  EXPECT_EQ(ctx->package.version.text(), "1.1.0");
  EXPECT_EQ(ctx->package.identifier, "com.qelbra.drovanel");
  ASSERT_EQ(ctx->icon.size(), 4096u);
  EXPECT_EQ(ctx->icon_size, 32);

  // Window order matters: the first entry is the main window and the second is the recorder.
  ASSERT_EQ(ctx->windows.size(), 2u);
  const auto& main = ctx->windows[0];
  const auto& rec = ctx->windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.min_size->width, 920);
  EXPECT_EQ(main.min_size->height, 620);
  EXPECT_TRUE(main.visible && main.decorations && main.resizable && !main.transparent);
  EXPECT_EQ(rec.url, "index.html#/recorder");
  EXPECT_EQ(rec.size.width, 336);
  // The recorder starts hidden and frameless, and it cannot be resized.
  EXPECT_FALSE(rec.visible || rec.decorations || rec.resizable || rec.shadow);
  EXPECT_TRUE(rec.transparent && rec.always_on_top && rec.skip_taskbar);

  // Granted operations the pages use, and ones the capability leaves out.
  for (const char* p : {"event:listen", "event:unlisten", "window:close", "window:start_dragging",
                        "window:toggle_maximize", "autostart:enable", "autostart:is_enabled"})
    EXPECT_TRUE(ctx->capability.allows(p)) << p;
  // These operations are refused because the capability leaves them out, even though their groups
  // (window, updater, dialog) are otherwise in use.
  for (const char* p : {"window:create", "updater:check", "dialog:open", "window:set_size"})
    EXPECT_FALSE(ctx->capability.allows(p)) << p;
}

TEST(AppConfig, EmbeddedPagesComeFromTheBuildWithTheirScriptHash) {
  // The indices below rely on the table's order: logo, script, page, then style.
  ASSERT_EQ(FRONTEND_ASSETS.size(), 4u);
  EXPECT_EQ(FRONTEND_ASSETS[0].path, "/logo.png");
  EXPECT_EQ(FRONTEND_ASSETS[2].path, "/index.html");
  auto files = decompress_assets(FRONTEND_ASSETS);
  ASSERT_TRUE(files.has_value()) << files.error();
  const std::string& html = files->at("/index.html");
  // The page names exactly the hashed files of the table.
  const std::string script(FRONTEND_ASSETS[1].path), style(FRONTEND_ASSETS[3].path);
  // The script's file name carries a content hash drawn from letters, digits, '-' and '_'.
  EXPECT_TRUE(std::regex_match(script, std::regex("/assets/index-[-_A-Za-z0-9]+\\.js")));
  EXPECT_NE(html.find("src=\"" + script + "\""), std::string::npos);
  EXPECT_NE(html.find("href=\"" + style + "\""), std::string::npos);
  // A PNG file starts with one byte followed by "PNG".
  EXPECT_EQ(files->at("/logo.png").substr(1, 3), "PNG");

  const std::string& js = files->at(script);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(js.data()), js.size(), md);
  // The script's SHA-256, in Base64 and quoted, is the form a content security policy uses for a
  // hash source.
  const std::string source = "'sha256-" + drovanel::testing::base64(md) + "'";
  ASSERT_EQ(SCRIPT_HASHES.size(), 1u);
  EXPECT_EQ(SCRIPT_HASHES[0].page, "/index.html");
  ASSERT_EQ(SCRIPT_HASHES[0].hashes.size(), 1u);
  EXPECT_EQ(SCRIPT_HASHES[0].hashes[0], source);
  auto ctx = build_app_context();
  // Only a page listed in the hash table gets a script-src clause; any other page gets the base
  // policy unchanged.
  EXPECT_EQ(ctx->csp_for("/index.html"), ctx->csp + "; script-src 'self' " + source);
  EXPECT_EQ(ctx->csp_for("/other.html"), ctx->csp);
}

TEST(AppConfig, DamagedTableAndContentTypes) {
  const uint8_t junk[] = {1, 2, 3, 4};
  // Four bytes that cannot be decompressed make the whole table fail.
  const EmbeddedAsset bad[] = {{"/index.html", junk}};
  EXPECT_FALSE(decompress_assets(bad).has_value());
  EXPECT_FALSE(build_app_context({}, {}).has_value()) << "no page to show";
  const std::pair<const char*, const char*> types[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/a.js", "text/javascript; charset=utf-8"},
      {"/assets/a.css", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"},
      {"/noext", "application/octet-stream"}};
  // The content type is chosen by extension; a path without one falls back to
  // application/octet-stream.
  for (auto [path, type] : types) EXPECT_EQ(content_type_for(path), type) << path;
  // A version needs all three numbers.
  EXPECT_FALSE(parse_semver("1.1").has_value());
  EXPECT_FALSE(parse_semver("1.1.0-beta").has_value());
}

}  // namespace
}  // namespace drovanel::config
