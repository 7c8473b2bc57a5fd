/* A GTK window with a plain entry and a password entry, for the password-focus tests.
 * Starts with the entry named by --focus (text|password) focused and prints "ready" once the
 * window is shown; SIGUSR1 moves the focus to the password entry, SIGUSR2 to the plain one,
 * and each move prints "focus password" / "focus text". */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static GtkWidget *plain, *secret;

static gboolean focus_to(gpointer which) {
  gtk_widget_grab_focus(which == secret ? secret : plain);
  printf("focus %s\n", which == secret ? "password" : "text");
  fflush(stdout);
  return G_SOURCE_CONTINUE;
}

static gboolean on_map(GtkWidget* w, GdkEvent* e, gpointer data) {
  (void)w;
  (void)e;
  (void)data;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* focus = "text";
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "--focus")) focus = argv[i + 1];
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "password test");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  plain = gtk_entry_new();
  secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
  gtk_container_add(GTK_CONTAINER(box), plain);
  gtk_container_add(GTK_CONTAINER(box), secret);
  gtk_container_add(GTK_CONTAINER(win), box);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_map), NULL);
  g_unix_signal_add(SIGUSR1, focus_to, secret);
  g_unix_signal_add(SIGUSR2, focus_to, plain);
  gtk_widget_show_all(win);
  gtk_widget_grab_focus(!strcmp(focus, "password") ? secret : plain);
  gtk_window_present(GTK_WINDOW(win));
  gtk_main();
  return 0;
}
