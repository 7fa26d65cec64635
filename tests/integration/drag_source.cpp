// A tiny X client that drags files onto a point of the screen, driving the
// pointer through XTest: `lumivora_drag_source X Y PATH...`.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace {

// Shows a small popup in the screen's corner as a drag source and then plays a whole drag with
// timed pointer events: move onto the popup, press, travel, hover, release. One Drag lives on
// main's stack until the main loop ends and is shared by the timer, which advances its step, and
// by on_get, which hands over the file URIs when the drop target asks for them.
struct Drag {
  int target_x = 0, target_y = 0;
  std::vector<std::string> uris;
  int step = 0;
  Display* display = nullptr;
};

void pointer_to(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
}

// Runs once per timer tick. Steps 2 to 31 travel in thirtieths: with target_x 640, step 2 is at 40
// + 600 * 1 / 30 = 60 and step 31 is exactly at 640. Steps 41 to 80 do nothing, which leaves the
// main loop running so the target can still fetch the data after the release.
gboolean next_step(gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  Display* d = drag->display;
  const int s = drag->step++;
  if (s == 0) pointer_to(d, 40, 30);
  else if (s == 1) {
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
  } else if (s < 32)
    pointer_to(d, 40 + (drag->target_x - 40) * (s - 1) / 30, 30 + (drag->target_y - 30) * (s - 1) / 30);
  else if (s < 40) pointer_to(d, drag->target_x + (s % 2), drag->target_y);  // hover: "over" events
  else if (s == 40) {
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
  } else if (s > 80) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* drag = static_cast<Drag*>(data);
  std::vector<gchar*> list;
  // The list borrows the strings' own buffers; GTK copies them, and needs the null at the end to
  // find where the list stops.
  for (auto& u : drag->uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  Drag drag;
  drag.target_x = std::stoi(argv[1]);
  drag.target_y = std::stoi(argv[2]);
  for (int i = 3; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    drag.uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 80);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), &drag);
  gtk_widget_show_all(window);
  drag.display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  g_timeout_add(
      500,
      [](gpointer d) -> gboolean {
        g_timeout_add(30, next_step, d);
        return G_SOURCE_REMOVE;
      },
      &drag);
  gtk_main();
  return 0;
}
