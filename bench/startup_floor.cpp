// The floor of start-up: a minimal GTK window holding one WebKitGTK view that loads a short local
// page, the least any program of our kind does before its window shows. startup_measure.py times
// it beside the program.
//   startup_floor <page.html>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: startup_floor <page.html>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GFile* page = g_file_new_for_commandline_arg(argv[1]);
  gchar* uri = g_file_get_uri(page);
  g_object_unref(page);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Startup floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
