"""Drives one page in a WebKitGTK window through a list of steps and grabs the X screen after each.

    webkit_steps.py <url> <steps.json> <out dir> <width> <height>

A step is {"name", "run" (script), "until" (expression)}: the script runs, then the expression is
polled until it is true, then the screen is grabbed into <out dir>/<name>.png with ffmpeg.
"""
import json
import os
import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, steps_path, out_dir = sys.argv[1], sys.argv[2], sys.argv[3]
width, height = int(sys.argv[4]), int(sys.argv[5])
with open(steps_path, encoding="utf-8") as f:
    steps = json.load(f)

window = Gtk.Window()
window.set_decorated(False)
window.set_default_size(width, height)
window.move(0, 0)
view = WebKit2.WebView()
settings = view.get_settings()
settings.set_enable_webgl(True)
settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.ALWAYS)
window.add(view)
state = {"step": -1, "polls": 0}


def evaluate(script, then):
    def done(webview, result):
        try:
            value = webview.run_javascript_finish(result).get_js_value().to_string()
        except GLib.Error as error:
            value = "error: " + error.message
        then(value)

    view.run_javascript(script, None, done)


def grab(name):
    path = os.path.join(out_dir, name + ".png")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                    "-video_size", f"{width}x{height}", "-i", os.environ["DISPLAY"] + "+0,0", "-frames:v", "1", path],
                   check=True)
    print("shot", path, flush=True)


def next_step():
    state["step"] += 1
    state["polls"] = 0
    if state["step"] >= len(steps):
        Gtk.main_quit()
        return
    step = steps[state["step"]]
    evaluate("(() => { " + step.get("run", "") + "; return 'ran' })()", lambda _v: poll())


def poll():
    step = steps[state["step"]]
    state["polls"] += 1
    if state["polls"] > 300:
        print("timed out at", step["name"], flush=True)
        grab(step["name"] + "-timed-out")
        return next_step()

    def check(value):
        if value == "true":
            # ask for a fresh frame, then give it time to reach the X screen
            view.queue_draw()
            GLib.timeout_add(1200, lambda: (grab(step["name"]), next_step(), False)[2])
        else:
            GLib.timeout_add(200, lambda: (poll(), False)[1])

    evaluate("String(Boolean(" + step.get("until", "true") + "))", check)


loaded = {"done": False}


def on_load(webview, event):
    if event == WebKit2.LoadEvent.FINISHED and not loaded["done"]:
        loaded["done"] = True
        GLib.timeout_add(500, lambda: (next_step(), False)[1])


view.connect("load-changed", on_load)
window.show_all()
view.load_uri(url)
Gtk.main()
