"""Loads one benchmark page in a WebKitGTK window and prints its "bench-running" and "bench-result:" titles."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

window = Gtk.Window()
window.set_default_size(width, height)
view = WebKit2.WebView()
settings = view.get_settings()
settings.set_enable_webgl(True)
settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.ALWAYS)
window.add(view)


def on_title(webview, _param):
    title = webview.get_title() or ""
    if title == "bench-running":
        print(title, flush=True)
    if title.startswith("bench-result:"):
        print(title, flush=True)
        Gtk.main_quit()


def on_timeout():
    print("bench-result:" + '{"error": "timed out"}', flush=True)
    Gtk.main_quit()
    return False


view.connect("notify::title", on_title)
GLib.timeout_add_seconds(240, on_timeout)
window.show_all()
view.load_uri(url)
Gtk.main()
