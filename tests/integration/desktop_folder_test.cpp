// Opening a folder and the start-at-login entry, with private XDG folders.
#include <gio/gio.h>
#include <gio/gdesktopappinfo.h>

#include "desktop_fixture.hpp"
#include "platform/linux/gtk/parts.hpp"
#include "temp_dir.hpp"

namespace drovanel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class XdgFixture : public ::testing::Test {
 protected:
  // Before GIO first looks: it reads the XDG variables once per process.
  void SetUp() override {
    setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (tmp_.path() / "sysdata").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (tmp_.path() / "sysconfig").c_str(), 1);
    test::init_gtk();
  }
  // A directory handler whose program writes its arguments, one a line, to `out`.
  void install_handler(const std::string& exec_program, const fs::path& out) {
    test::write_file(tmp_.path() / "record.sh",
                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                         out.string() + ".part'\nmv '" + out.string() + ".part' '" + out.string() +
                         "'\n",
                     true);
    test::write_file(tmp_.path() / "data/applications/fake-files.desktop",
                     "[Desktop Entry]\nType=Application\nName=Fake Files\nExec=" + exec_program +
                         " %F\nMimeType=inode/directory;\n");
    test::write_file(tmp_.path() / "config/mimeapps.list",
                     "[Default Applications]\ninode/directory=fake-files.desktop\n");
  }
  TempDir tmp_{"drovanel-desk"};
};

using OpenFolderTest = XdgFixture;

TEST_F(OpenFolderTest, TheDirectoryHandlerGetsThePath) {
  const fs::path out = tmp_.path() / "argv.txt";
  install_handler((tmp_.path() / "record.sh").string(), out);
  const fs::path folder = tmp_.path() / "my data";
  fs::create_directories(folder);
  // A desktop entry placed inside must not matter: only the directory handler is asked.
  test::write_file(folder / "evil.desktop", "[Desktop Entry]\nType=Application\nExec=false\n");

  ASSERT_TRUE(platform::gtk::open_folder(folder.string()));
  ASSERT_TRUE(test::pump_until([&] { return fs::exists(out); }));
  EXPECT_EQ(test::read_file(out), folder.string() + "\n");
}

TEST_F(OpenFolderTest, NoHandlerIsAnError) {
  auto opened = platform::gtk::open_folder(tmp_.path().string());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "没有可打开文件夹的程序");
}

TEST_F(OpenFolderTest, AHandlerThatCannotStartIsAnError) {
  install_handler((tmp_.path() / "missing-program").string(), tmp_.path() / "argv.txt");
  // GIO skips entries whose program is missing, so the handler is gone, or it fails to start.
  auto opened = platform::gtk::open_folder(tmp_.path().string());
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
}

class AutostartTest : public XdgFixture {
 protected:
  void SetUp() override {
    XdgFixture::SetUp();
    // A configuration folder whose own name needs care too.
    config_ = tmp_.path() / "conf ig 'x' %d";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  fs::path entry() const { return config_ / "autostart/com.qelbra.drovanel.desktop"; }
  fs::path config_;
};

TEST_F(AutostartTest, TheEntryStartsTheProgramAtItsExactPath) {
  const std::string names[] = {
      "drovanel",      "with space",   R"(dq"uote)",      "back`tick", "dollar$HOME",
      R"(back\slash)", "single'quote", "semi;colon&amp>", "德洛瓦",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const fs::path exe = tmp_.path() / "bin" / name / "drovanel";
    const fs::path marker = tmp_.path() / "started.txt";
    fs::remove(marker);
    test::write_file(exe, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '" + marker.string() + "'\n",
                     true);

    ASSERT_TRUE(platform::gtk::set_autostart(true, exe.string()));
    auto enabled = platform::gtk::autostart_enabled();
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_TRUE(*enabled);

    // Started the way a session starts it: parsed by GLib's desktop-entry reader.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
    ASSERT_NE(info, nullptr) << test::read_file(entry());
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
        << (error ? error->message : "");
    g_object_unref(info);
    ASSERT_TRUE(test::pump_until([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    EXPECT_EQ(test::read_file(marker), exe.string() + "|0") << test::read_file(entry());
  }

  ASSERT_TRUE(platform::gtk::set_autostart(false, ""));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(platform::gtk::autostart_enabled(), false);
  // Disabling what is not there is no error.
  EXPECT_TRUE(platform::gtk::set_autostart(false, ""));
}

// GLib's reader looks the program up before it expands "%%", so it cannot start such a path;
// read the entry the way the format defines it: key-file string, then quoting, then "%%".
TEST_F(AutostartTest, APercentSignIsWrittenAsTheFormatWantsIt) {
  const std::string exe = "/opt/per%cent %u %%/drovanel";
  ASSERT_TRUE(platform::gtk::set_autostart(true, exe));
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  ASSERT_NE(exec, nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  ASSERT_EQ(argc, 1) << exec;
  std::string arg = argv[0], expanded;
  for (size_t i = 0; i < arg.size(); ++i) {
    ASSERT_EQ(arg[i] == '%' ? arg.at(i + 1) : '%', '%') << "a field code in " << exec;
    expanded += arg[i];
    if (arg[i] == '%') ++i;
  }
  EXPECT_EQ(expanded, exe);
  g_strfreev(argv);
  g_free(exec);
}

TEST_F(AutostartTest, AnEntrySwitchedOffByTheDesktopReadsAsDisabled) {
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    SCOPED_TRACE(off);
    test::write_file(
        entry(), std::string("[Desktop Entry]\nType=Application\nName=D\nExec=d\n") + off + "\n");
    EXPECT_EQ(platform::gtk::autostart_enabled(), false);
  }
  test::write_file(entry(), "[Desktop Entry]\nType=Application\nName=D\nExec=d\nHidden=false\n");
  EXPECT_EQ(platform::gtk::autostart_enabled(), true);
}

TEST_F(AutostartTest, APathThatCannotBeWrittenIsRefusedAndNothingIsWritten) {
  for (const char* bad : {"/opt/a\nExec=/bin/evil", "/opt/a\rb", "/opt/\x01x", "/opt/\xff"}) {
    EXPECT_FALSE(platform::gtk::set_autostart(true, bad));
    EXPECT_FALSE(fs::exists(entry()));
  }
}

// An upgrade that replaced the installed binary under the running program: the kernel's link
// then names "<path> (deleted)", and the entry must name the new file at <path>.
TEST_F(AutostartTest, AProgramReplacedWhileRunningIsStartedFromTheFileNowInstalled) {
  const fs::path exe = tmp_.path() / "usr/bin/drovanel";
  test::write_file(exe, "#!/bin/sh\n", true);
  auto exec_arg = [&] {
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(file);
    gchar** argv = nullptr;
    std::string arg;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) arg = argv[0];
    g_strfreev(argv);
    g_free(exec);
    return arg;
  };
  ASSERT_TRUE(platform::gtk::set_autostart(true, exe.string() + " (deleted)"));
  EXPECT_EQ(exec_arg(), exe.string());
  // A file that really has that name, or a deleted one with nothing in its place, is kept.
  test::write_file(tmp_.path() / "odd (deleted)", "#!/bin/sh\n", true);
  test::write_file(tmp_.path() / "odd", "#!/bin/sh\n", true);
  ASSERT_TRUE(platform::gtk::set_autostart(true, (tmp_.path() / "odd (deleted)").string()));
  EXPECT_EQ(exec_arg(), (tmp_.path() / "odd (deleted)").string());
  ASSERT_TRUE(platform::gtk::set_autostart(true, (tmp_.path() / "gone (deleted)").string()));
  EXPECT_EQ(exec_arg(), (tmp_.path() / "gone (deleted)").string());
}

TEST_F(AutostartTest, WithoutAnAbsoluteConfigFolderTheHomeFolderIsUsed) {
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  setenv("HOME", (tmp_.path() / "home").c_str(), 1);
  ASSERT_TRUE(platform::gtk::set_autostart(true, "/usr/bin/drovanel"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "home/.config/autostart/com.qelbra.drovanel.desktop"));
  EXPECT_EQ(platform::gtk::autostart_enabled(), true);
}

}  // namespace
}  // namespace drovanel
