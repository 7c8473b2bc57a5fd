// Native open and save dialogs. They are shown without blocking: the main loop goes on
// serving hotkeys, the tray and page commands while one is open, and several may be open.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "platform/linux/gtk/parts.hpp"

namespace drovanel::platform::gtk {

namespace {

// One dialog from show to answer; it may be shown again after a declined replacement. Every
// way a dialog ends answers once: a run dropped unanswered (its chooser or question gone
// without a response) answers as a cancel, so the page's call never stays pending.
struct DialogRun {
  DialogRun(FileDialogSpec s, GtkWindow* window, DialogDone d)
      : spec(std::move(s)), done(std::move(d)), asker(window) {
    if (asker) g_object_add_weak_pointer(G_OBJECT(asker), reinterpret_cast<gpointer*>(&asker));
  }
  DialogRun(const DialogRun&) = delete;
  DialogRun& operator=(const DialogRun&) = delete;
  ~DialogRun() {
    if (asker) g_object_remove_weak_pointer(G_OBJECT(asker), reinterpret_cast<gpointer*>(&asker));
    if (auto d = std::exchange(done, {})) d(std::nullopt);
  }

  FileDialogSpec spec;
  DialogDone done;
  GtkWindow* asker;    // the window whose page asked; null once it is gone
  std::string folder;  // set when shown again: where the declined name was
  std::string name;    // and that name
};

// What a chooser or a question owns while it is open.
constexpr const char* RUN_KEY = "drovanel-dialog-run";

void show_chooser(std::unique_ptr<DialogRun> run);

// GTK's patterns are case-sensitive: "dvx" becomes "*.[dD][vV][xX]".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// A file name "has an extension" when a dot follows its first character: "a.txt" does,
// "name" and ".hidden" do not.
bool has_extension(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = base.rfind('.');
  return dot != std::string::npos && dot > 0;
}

bool exists(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) ||
         g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK);
}

// The path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const char* path) {
  gchar* valid = g_utf8_make_valid(path, -1);
  std::string text(valid);
  g_free(valid);
  return text;
}

void finish(std::unique_ptr<DialogRun> run, std::optional<std::string> path) {
  auto done = std::exchange(run->done, {});
  run.reset();
  if (done) done(std::move(path));
}

struct Pending {
  std::unique_ptr<DialogRun> run;
  std::string path;
};

// The chooser asked about the name the user typed; the extension added afterwards makes it
// another file, which may exist. Ask here; declining goes back to the chooser. The question
// stays above the window that asked and holds no grab: the program's windows stay usable.
void ask_replace(std::unique_ptr<DialogRun> run, std::string path) {
  gchar* base = g_path_get_basename(path.c_str());
  gchar* shown = g_filename_display_name(base);
  GtkWindow* asker = run->asker;
  GtkWidget* dialog =
      gtk_message_dialog_new(asker, GtkDialogFlags(0), GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                             "文件「%s」已存在。要替换它吗？", shown);
  g_free(shown);
  g_free(base);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消(_C)", GTK_RESPONSE_CANCEL, "替换(_R)",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_position(GTK_WINDOW(dialog),
                          asker ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);

  g_object_set_data_full(G_OBJECT(dialog), RUN_KEY, new Pending{std::move(run), std::move(path)},
                         [](gpointer p) { delete static_cast<Pending*>(p); });
  // Destroyed without a response: the pending run goes, answering as a cancel.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer) {
                     g_object_set_data(G_OBJECT(self), RUN_KEY, nullptr);
                   }),
                   nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer) {
                     std::unique_ptr<Pending> p(
                         static_cast<Pending*>(g_object_steal_data(G_OBJECT(self), RUN_KEY)));
                     gtk_widget_destroy(GTK_WIDGET(self));
                     if (!p) return;
                     if (response == GTK_RESPONSE_ACCEPT)
                       return finish(std::move(p->run), path_text(p->path.c_str()));
                     gchar* folder = g_path_get_dirname(p->path.c_str());
                     gchar* name = g_path_get_basename(p->path.c_str());
                     p->run->folder = folder;
                     p->run->name = name;
                     g_free(folder);
                     g_free(name);
                     show_chooser(std::move(p->run));
                   }),
                   nullptr);
  gtk_widget_show_all(dialog);
}

void on_response(GtkNativeDialog* native, gint response, gpointer) {
  std::unique_ptr<DialogRun> run(
      static_cast<DialogRun*>(g_object_steal_data(G_OBJECT(native), RUN_KEY)));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(native);  // the reference taken when it was shown
  if (!run) return;
  if (!chosen) return finish(std::move(run), std::nullopt);

  const auto& spec = run->spec;
  if (spec.kind == FileDialogSpec::Kind::Save && !spec.default_extension.empty() &&
      !has_extension(*chosen)) {
    *chosen += "." + spec.default_extension;
    if (exists(*chosen)) return ask_replace(std::move(run), std::move(*chosen));
  }
  finish(std::move(run), path_text(chosen->c_str()));
}

// A chooser that becomes hidden gets its response right after this notification, if it gets
// one at all; one hidden without a response (destroyed) is let go from an idle callback,
// which answers as a cancel.
void on_visible(GtkNativeDialog* native, GParamSpec*, gpointer) {
  if (gtk_native_dialog_get_visible(native)) return;
  g_idle_add(
      +[](gpointer p) -> gboolean {
        if (g_object_get_data(G_OBJECT(p), RUN_KEY)) g_object_unref(p);  // the shown reference
        g_object_unref(p);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(native));
}

void show_chooser(std::unique_ptr<DialogRun> run) {
  const auto& spec = run->spec;
  const bool save = spec.kind == FileDialogSpec::Kind::Save;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      nullptr, nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  for (const auto& f : spec.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    for (const auto& mime : f.mime_types) gtk_file_filter_add_mime_type(filter, mime.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!run->folder.empty()) gtk_file_chooser_set_current_folder(chooser, run->folder.c_str());
    const std::string& name = run->name.empty() ? spec.default_name : run->name;
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  }
  g_object_set_data_full(G_OBJECT(native), RUN_KEY, run.release(),
                         [](gpointer p) { delete static_cast<DialogRun*>(p); });
  g_signal_connect(native, "response", G_CALLBACK(on_response), nullptr);
  g_signal_connect(native, "notify::visible", G_CALLBACK(on_visible), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void show_file_dialog(const FileDialogSpec& spec, GtkWindow* asker, DialogDone done) {
  show_chooser(std::make_unique<DialogRun>(spec, asker, std::move(done)));
}

}  // namespace drovanel::platform::gtk
