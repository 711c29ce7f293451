#!/usr/bin/python3
# A GTK 3 drag source, as a file manager is one: a small window at the screen's top-left whose
# label drags the files named on the command line as text/uri-list (and as text). Prints
# "ready" once it is shown, then "drag-end" after each drag.
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, Gtk  # noqa: E402

uris = [Gio.File.new_for_path(p).get_uri() for p in sys.argv[1:]]

win = Gtk.Window(title="Drag source")
win.set_default_size(160, 80)
win.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)

targets = Gtk.TargetList.new([])
targets.add_uri_targets(0)
targets.add_text_targets(1)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_set_target_list(targets)


def on_get(widget, context, data, info, time):
    if info == 0:
        data.set_uris(uris)
    else:
        data.set_text("\n".join(uris), -1)


box.connect("drag-data-get", on_get)
box.connect("drag-end", lambda *a: print("drag-end", flush=True))
win.connect("destroy", Gtk.main_quit)
win.connect("map-event", lambda *a: print("ready", flush=True))
win.show_all()
Gtk.main()
