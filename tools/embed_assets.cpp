// Build-time generator of the embedded page table: reads the page build's output folder,
// compresses every file with brotli, hashes the HTML page's scripts, turns the logo into the
// 32 × 32 RGBA window icon, and writes one C++ source with the tables; with a fourth argument
// the window icon also goes to that PNG file, for the installed icon theme.
//   drovanel_embed_assets <dist folder> <logo.png> <output.cpp> [<icon.png>]
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> compress(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::vector<uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, sizeof md);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

void write_bytes(std::ostream& out, const std::string& name, const std::vector<uint8_t>& bytes) {
  out << "alignas(16) const uint8_t " << name << "[" << (bytes.empty() ? 1 : bytes.size())
      << "] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << ' ' << unsigned(bytes[i]) << ',';
  }
  out << "\n};\n";
}

// Unchanged output keeps its time stamp, so nothing downstream rebuilds.
void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == text) return;
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

GdkPixbuf* window_icon(const fs::path& logo) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_scale(logo.c_str(), 32, 32, FALSE, &err);
  if (!pb) throw std::runtime_error(std::string("cannot read the logo: ") + err->message);
  if (!gdk_pixbuf_get_has_alpha(pb)) {
    GdkPixbuf* a = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    g_object_unref(pb);
    pb = a;
  }
  return pb;
}

std::string png_bytes(GdkPixbuf* pb) {
  gchar* buf = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", &err, nullptr))
    throw std::runtime_error(std::string("cannot encode the icon: ") + err->message);
  std::string out(buf, size);
  g_free(buf);
  return out;
}

std::vector<uint8_t> icon_rgba(GdkPixbuf* pb) {
  std::vector<uint8_t> rgba;
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < 32; ++y) rgba.insert(rgba.end(), px + y * stride, px + y * stride + 32 * 4);
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: " << argv[0] << " <dist> <logo.png> <output.cpp> [<icon.png>]\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    const std::string html = read_file(dist / "index.html");
    // The hashed names come from the page build: every local file the page refers to.
    std::vector<std::string> paths = {"/logo.png"};
    std::vector<std::string> scripts, styles;
    std::regex script_re(R"(<script[^>]*\ssrc="(/[^"]+)\")");
    std::regex style_re(R"(<link[^>]*\shref="(/[^"]+\.css)\")");
    for (std::sregex_iterator it(html.begin(), html.end(), script_re), end; it != end; ++it)
      scripts.push_back((*it)[1]);
    for (std::sregex_iterator it(html.begin(), html.end(), style_re), end; it != end; ++it)
      styles.push_back((*it)[1]);
    if (scripts.empty()) throw std::runtime_error("index.html names no script");
    paths.insert(paths.end(), scripts.begin(), scripts.end());
    paths.push_back("/index.html");
    paths.insert(paths.end(), styles.begin(), styles.end());

    std::ostringstream out;
    out << "// Generated from the page build's output; do not edit.\n"
           "#include \"app_context.hpp\"\n\nnamespace drovanel::config {\nnamespace {\n";
    for (size_t i = 0; i < paths.size(); ++i)
      write_bytes(out, "asset" + std::to_string(i), compress(read_file(dist / paths[i].substr(1))));
    GdkPixbuf* icon = window_icon(argv[2]);
    write_bytes(out, "icon", icon_rgba(icon));
    const std::string icon_png = argc == 5 ? png_bytes(icon) : "";
    g_object_unref(icon);
    out << "const EmbeddedAsset assets[] = {\n";
    for (size_t i = 0; i < paths.size(); ++i)
      out << "  {\"" << paths[i] << "\", asset" << i << "},\n";
    out << "};\nconst std::string_view index_hashes[] = {\n";
    for (const auto& s : scripts)
      out << "  \"" << sha256_source(read_file(dist / s.substr(1))) << "\",\n";
    out << "};\nconst ScriptHashes hashes[] = {{\"/index.html\", index_hashes}};\n"
           "}  // namespace\n\n"
           "const std::span<const EmbeddedAsset> FRONTEND_ASSETS = assets;\n"
           "const std::span<const ScriptHashes> SCRIPT_HASHES = hashes;\n"
           "const std::span<const uint8_t> DEFAULT_WINDOW_ICON = icon;\n"
           "}  // namespace drovanel::config\n";
    write_if_changed(argv[3], out.str());
    if (argc == 5) write_if_changed(argv[4], icon_png);
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
