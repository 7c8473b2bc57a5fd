// The native file dialogs under openbox, driven from the keyboard with xdotool while the test
// keeps the main loop running.
#include <optional>
#include <string>

#include "desktop_fixture.hpp"
#include "platform/linux/gtk/parts.hpp"
#include "temp_dir.hpp"

namespace drovanel {
namespace {

namespace fs = std::filesystem;
using platform::FileDialogSpec;

struct Outcome {
  int calls = 0;
  std::optional<std::string> path;
};

// The visible, focused toplevel of type `type` (a chooser, or a question about replacing).
GtkWindow* active_window(GType type) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_visible(GTK_WIDGET(w)) &&
        gtk_window_is_active(w))
      found = w;
  }
  g_list_free(all);
  return found;
}

GtkWindow* wait_for(GType type) {
  GtkWindow* w = nullptr;
  test::pump_until([&] { return (w = active_window(type)) != nullptr; });
  return w;
}

bool matches(GtkFileFilter* filter, const char* name, const char* mime = "text/plain") {
  GtkFileFilterInfo info{};
  info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
  info.display_name = name;
  info.mime_type = mime;
  return gtk_file_filter_filter(filter, &info);
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Recent files and the chooser's saved state stay in this test's folders, apart from
    // parallel runs that share the home folder.
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      setenv(var, (state_.path() / var).c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    test::init_gtk();
  }

  void show(const FileDialogSpec& spec, GtkWindow* asker = nullptr) {
    outcome_ = {};
    platform::gtk::show_file_dialog(spec, asker, [this](std::optional<std::string> path) {
      ++outcome_.calls;
      outcome_.path = std::move(path);
    });
  }
  // Keys for xdotool, sent while the loop runs; then waits for the answer.
  void keys(const std::string& args) {
    ASSERT_EQ(test::run_while_pumping("xdotool " + args), 0) << args;
  }
  // The text of the focused chooser's field, once that field is a text field on the screen.
  static std::optional<std::string> field_text() {
    GtkWindow* chooser = active_window(GTK_TYPE_FILE_CHOOSER_DIALOG);
    GtkWidget* focus = chooser ? gtk_window_get_focus(chooser) : nullptr;
    if (!focus || !GTK_IS_ENTRY(focus) || !gtk_widget_get_mapped(focus)) return std::nullopt;
    return gtk_entry_get_text(GTK_ENTRY(focus));
  }
  // Types `path` into the focused chooser's file name: the location field of an open dialog,
  // the name field of a save dialog. Each key waits for the field to have taken the one before
  // (keys for a field that is not on the screen yet are lost). Delete drops an inline
  // completion GTK may have added.
  void type_path(const std::string& path, bool save) {
    ASSERT_NE(wait_for(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
    keys(save ? "key ctrl+a" : "key ctrl+l");
    ASSERT_TRUE(test::pump_until([] { return field_text().has_value(); }));
    keys("type --delay 20 '" + path + "'");
    ASSERT_TRUE(test::pump_until([&] { return field_text().value_or("").starts_with(path); }))
        << field_text().value_or("no text field");
    keys("key Delete");
    ASSERT_TRUE(test::pump_until([&] { return field_text() == path; }))
        << field_text().value_or("no text field");
    // On a loaded machine the Return can reach the completion's pop-up as it goes (GTK then
    // drops it as an event for an unrealised widget); a person whose Enter did nothing
    // presses it again. Nothing else has happened while the field still shows the path.
    for (int attempt = 0; attempt < 3; ++attempt) {
      keys("key Return");
      if (test::pump_until([&] { return outcome_.calls > 0 || field_text() != path; },
                           std::chrono::seconds(5)))
        return;
    }
  }
  bool wait_answer() {
    return test::pump_until([&] { return outcome_.calls > 0; }) && outcome_.calls == 1;
  }

  FileDialogSpec open_spec() {
    FileDialogSpec spec;
    spec.kind = FileDialogSpec::Kind::Open;
    spec.filters = {{"Drovanel 宏文件", {"dvx", "json"}, {}}};
    return spec;
  }
  FileDialogSpec save_spec() {
    FileDialogSpec spec;
    spec.kind = FileDialogSpec::Kind::Save;
    spec.filters = {{"Drovanel 宏文件", {"dvx"}, {}}};
    spec.default_name = "宏 一.dvx";
    spec.default_extension = "dvx";
    return spec;
  }

  testing::TempDir state_{"drovanel-desk"};
  testing::TempDir tmp_{"drovanel-desk"};
  Outcome outcome_;
};

TEST_F(DialogTest, OpenAnswersTheTypedPathWhileTheLoopKeepsServing) {
  const fs::path file = tmp_.path() / "a.dvx";
  test::write_file(file, "{}");
  int ticks = 0;
  const guint timer = g_timeout_add(
      20,
      +[](gpointer n) {
        ++*static_cast<int*>(n);
        return gboolean(G_SOURCE_CONTINUE);
      },
      &ticks);

  show(open_spec());
  GtkWindow* chooser = wait_for(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Drovanel 宏文件");
  for (const char* yes : {"a.dvx", "B.DVX", "c.Json"}) EXPECT_TRUE(matches(filter, yes)) << yes;
  for (const char* no : {"a.dvx.txt", "dvx", "a.jso"}) EXPECT_FALSE(matches(filter, no)) << no;

  const int before = ticks;
  type_path(file.string(), false);
  ASSERT_TRUE(wait_answer());
  EXPECT_EQ(outcome_.path, file.string());
  EXPECT_GT(ticks, before + 5);  // timers ran while the dialog was open
  g_source_remove(timer);
}

TEST_F(DialogTest, EscapeAnswersNothing) {
  for (auto spec : {open_spec(), save_spec()}) {
    show(spec);
    ASSERT_NE(wait_for(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
    keys("key Escape");
    ASSERT_TRUE(wait_answer());
    EXPECT_EQ(outcome_.path, std::nullopt);
  }
}

TEST_F(DialogTest, TheProgramFilterTakesLinuxProgramsByType) {
  FileDialogSpec spec;
  spec.filters = {{"程序",
                   {"exe", "bat", "cmd", "lnk"},
                   {"application/x-executable", "application/x-pie-executable",
                    "application/x-shellscript", "application/x-desktop"}}};
  show(spec);
  GtkWindow* chooser = wait_for(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
  EXPECT_TRUE(matches(filter, "SETUP.EXE"));
  EXPECT_TRUE(matches(filter, "drovanel", "application/x-pie-executable"));
  EXPECT_TRUE(matches(filter, "run", "application/x-shellscript"));
  EXPECT_FALSE(matches(filter, "notes.txt"));
  keys("key Escape");
  ASSERT_TRUE(wait_answer());
}

TEST_F(DialogTest, SaveProposesTheNameAndAddsTheExtensionToANameWithoutOne) {
  struct Case {
    const char* typed;
    const char* answer;
  };
  const Case cases[] = {{"new", "new.dvx"}, {"other.txt", "other.txt"}, {"UP.DVX", "UP.DVX"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    show(save_spec());
    GtkWindow* chooser = wait_for(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(chooser, nullptr);
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(name, "宏 一.dvx");
    g_free(name);
    type_path((tmp_.path() / c.typed).string(), true);
    ASSERT_TRUE(wait_answer());
    EXPECT_EQ(outcome_.path, (tmp_.path() / c.answer).string());
  }
}

TEST_F(DialogTest, AnExistingFileIsAskedAboutBeforeItIsReplaced) {
  test::write_file(tmp_.path() / "y.dvx", "old");
  // The chooser asks in a nested loop of its own, so the question is answered from a timer
  // that runs inside that loop.
  struct Watch {
    Outcome* outcome;
    bool asked = false;
    int answers_when_asked = -1;
  } watch{&outcome_};
  g_timeout_add(
      100,
      +[](gpointer data) {
        auto* w = static_cast<Watch*>(data);
        if (!active_window(GTK_TYPE_MESSAGE_DIALOG)) return gboolean(G_SOURCE_CONTINUE);
        w->asked = true;
        w->answers_when_asked = w->outcome->calls;
        g_spawn_command_line_async("xdotool key alt+r", nullptr);  // "Replace"
        return gboolean(G_SOURCE_REMOVE);
      },
      &watch);

  show(save_spec());
  type_path((tmp_.path() / "y.dvx").string(), true);
  ASSERT_TRUE(wait_answer());
  EXPECT_TRUE(watch.asked);
  EXPECT_EQ(watch.answers_when_asked, 0);
  EXPECT_EQ(outcome_.path, (tmp_.path() / "y.dvx").string());
}

TEST_F(DialogTest, ANameThatGainsTheExtensionAndThenExistsIsAskedAboutToo) {
  test::write_file(tmp_.path() / "x.dvx", "old");

  // Declined: back in the chooser, now with the full name, where Escape gives up.
  show(save_spec());
  type_path((tmp_.path() / "x").string(), true);
  ASSERT_NE(wait_for(GTK_TYPE_MESSAGE_DIALOG), nullptr);
  EXPECT_EQ(outcome_.calls, 0);
  keys("key Escape");
  GtkWindow* again = wait_for(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(again, nullptr);
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(again));
  EXPECT_STREQ(name, "x.dvx");
  g_free(name);
  EXPECT_EQ(outcome_.calls, 0);
  keys("key Escape");
  ASSERT_TRUE(wait_answer());
  EXPECT_EQ(outcome_.path, std::nullopt);

  // Accepted: the path with the extension.
  show(save_spec());
  type_path((tmp_.path() / "x").string(), true);
  ASSERT_NE(wait_for(GTK_TYPE_MESSAGE_DIALOG), nullptr);
  keys("key alt+r");
  ASSERT_TRUE(wait_answer());
  EXPECT_EQ(outcome_.path, (tmp_.path() / "x.dvx").string());
  EXPECT_EQ(test::read_file(tmp_.path() / "x.dvx"), "old");  // the dialog writes nothing
}

// A program window at a fixed place: one button that counts its clicks.
struct ProgramWindow {
  GtkWindow* window = nullptr;
  int clicks = 0;

  ProgramWindow(int x, int y) {
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 240, 120);
    gtk_window_move(window, x, y);
    GtkWidget* button = gtk_button_new_with_label("button");
    g_signal_connect(button, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer n) { ++*static_cast<int*>(n); }), &clicks);
    gtk_container_add(GTK_CONTAINER(window), button);
    gtk_widget_show_all(GTK_WIDGET(window));
    test::pump_until([&] {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
      return w && gdk_window_is_viewable(w);
    });
    test::pump_for(std::chrono::milliseconds(300));  // placed by the window manager
  }
  ~ProgramWindow() { gtk_widget_destroy(GTK_WIDGET(window)); }

  // Clicks the middle of the window with the real pointer.
  int click() {
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    const int w = gtk_widget_get_allocated_width(GTK_WIDGET(window));
    const int h = gtk_widget_get_allocated_height(GTK_WIDGET(window));
    return test::run_while_pumping("xdotool mousemove " + std::to_string(x + w / 2) + " " +
                                   std::to_string(y + h / 2) + " click 1");
  }
};

TEST_F(DialogTest, TheReplaceQuestionStaysAboveTheAskingWindowAndLeavesTheOtherUsable) {
  test::write_file(tmp_.path() / "x.dvx", "old");
  ProgramWindow asker(40, 40), other(760, 420);

  show(save_spec(), asker.window);
  type_path((tmp_.path() / "x").string(), true);
  GtkWindow* question = wait_for(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(question), asker.window);
  EXPECT_FALSE(gtk_window_get_modal(question));

  // The other window takes a real click while the question is open.
  ASSERT_EQ(other.click(), 0);
  EXPECT_TRUE(test::pump_until([&] { return other.clicks > 0; })) << "a grab held the click back";
  EXPECT_EQ(outcome_.calls, 0);

  gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait_answer());
  EXPECT_EQ(outcome_.path, (tmp_.path() / "x.dvx").string());
}

TEST_F(DialogTest, AQuestionDestroyedWithoutAResponseStillAnswersNothing) {
  test::write_file(tmp_.path() / "x.dvx", "old");
  show(save_spec());
  type_path((tmp_.path() / "x").string(), true);
  GtkWindow* question = wait_for(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(question, nullptr);
  gtk_widget_destroy(GTK_WIDGET(question));
  ASSERT_TRUE(wait_answer()) << "the page's call would wait for ever";
  EXPECT_EQ(outcome_.path, std::nullopt);
  test::pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(outcome_.calls, 1);
}

}  // namespace
}  // namespace drovanel
