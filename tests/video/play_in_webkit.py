"""Opens a video file in a WebKitGTK view, seeks into it and prints what the page saw.

Usage (under a display, e.g. xvfb-run): python3 play_in_webkit.py <video file>
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

video = os.path.abspath(sys.argv[1])
page = os.path.join(os.path.dirname(video), "play-in-webkit.html")
with open(page, "w", encoding="utf-8") as f:
    f.write(
        "<!doctype html><body><script>"
        "const v = document.createElement('video'); v.muted = true; document.body.append(v);"
        "v.addEventListener('error', () => document.title = 'error ' + v.error.code);"
        "v.addEventListener('loadeddata', () => { v.currentTime = 0.5; });"
        "v.addEventListener('seeked', () => document.title = 'seeked ' + v.videoWidth + 'x' + v.videoHeight);"
        f"v.src = {os.path.basename(video)!r};"
        "</script></body>"
    )

result = "timed out"
view = WebKit2.WebView()
settings = view.get_settings()
settings.set_allow_file_access_from_file_urls(True)
settings.set_media_playback_requires_user_gesture(False)


def on_title(webview, _param):
    global result
    title = webview.get_title() or ""
    if title.startswith(("seeked", "error")):
        result = title
        Gtk.main_quit()


view.connect("notify::title", on_title)
window = Gtk.Window()
window.add(view)
window.show_all()
view.load_uri("file://" + page)
# Only a page that never plays waits this out: a loaded machine can take a minute
# to start the web process and its media pipeline.
GLib.timeout_add_seconds(120, Gtk.main_quit)
Gtk.main()
print(result)
