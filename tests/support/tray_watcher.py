#!/usr/bin/python3
"""A StatusNotifier host for tests, on the session bus.

Owns org.kde.StatusNotifierWatcher, records the items that register, and answers commands read
one per line on standard input, each with one JSON line on standard output:

  item                 {"registered": false} until an item registered, else {"registered": true,
                       "title", "status", "icon", "menu": [{"id", "label", "enabled",
                       "shortcut"}...]} (visible entries only, separators as {"separator": true})
  click <label>        sends the dbusmenu "clicked" event to the visible entry with that label:
                       {"clicked": <id>} or {"error": ...}
  secondary            the item's SecondaryActivate(0, 0): {"secondary": true} or {"error": ...}

It prints {"ready": true} once it owns the watcher's name.
"""
import json
import sys
import threading

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.items = []  # (bus name, object path)
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        self.items.append((name, path))
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(
                [n + p for n, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def menu_entries(layout):
    out = []
    for child in layout[2]:
        cid, props, _ = child
        if not bool(props.get("visible", True)):
            continue
        if str(props.get("type", "")) == "separator":
            out.append({"separator": True})
            continue
        shortcut = [[str(k) for k in combo] for combo in props.get("shortcut", [])]
        out.append({
            "id": int(cid),
            "label": str(props.get("label", "")),
            "enabled": bool(props.get("enabled", True)),
            "shortcut": shortcut,
        })
    return out


def describe(bus, watcher):
    if not watcher.items:
        return {"registered": False}
    name, path = watcher.items[-1]
    props = dbus.Interface(bus.get_object(name, path), dbus.PROPERTIES_IFACE)
    everything = props.GetAll(ITEM)
    menu_path = str(everything.get("Menu", ""))
    menu = []
    if menu_path:
        layout = dbus.Interface(bus.get_object(name, menu_path), MENU).GetLayout(0, -1, [])[1]
        menu = menu_entries(layout)
    return {
        "registered": True,
        "title": str(everything.get("Title", "")),
        "status": str(everything.get("Status", "")),
        "icon": str(everything.get("IconName", "")),
        "menu": menu,
    }


def handle(bus, watcher, line):
    word, _, rest = line.partition(" ")
    if word == "item":
        return describe(bus, watcher)
    if not watcher.items:
        return {"error": "no item registered"}
    name, path = watcher.items[-1]
    if word == "click":
        state = describe(bus, watcher)
        for entry in state["menu"]:
            if entry.get("label") == rest:
                menu_path = str(dbus.Interface(bus.get_object(name, path),
                                               dbus.PROPERTIES_IFACE).Get(ITEM, "Menu"))
                dbus.Interface(bus.get_object(name, menu_path), MENU).Event(
                    dbus.Int32(entry["id"]), "clicked", dbus.Int32(0, variant_level=1),
                    dbus.UInt32(0))
                return {"clicked": entry["id"]}
        return {"error": "no entry labelled " + rest}
    if word == "secondary":
        dbus.Interface(bus.get_object(name, path), ITEM).SecondaryActivate(
            dbus.Int32(0), dbus.Int32(0))
        return {"secondary": True}
    return {"error": "unknown command " + word}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    loop = GLib.MainLoop()

    def on_line(line):
        try:
            answer = handle(bus, watcher, line)
        except dbus.DBusException as e:
            answer = {"error": str(e)}
        print(json.dumps(answer), flush=True)
        return False

    def read_input():
        for line in sys.stdin:
            line = line.strip()
            if line:
                GLib.idle_add(on_line, line)
        GLib.idle_add(loop.quit)

    names = []

    def claim():
        # Kept: the name is released when its object goes.
        names.append(dbus.service.BusName(WATCHER, bus, do_not_queue=True))
        print(json.dumps({"ready": True}), flush=True)
        return False

    GLib.idle_add(claim)
    threading.Thread(target=read_input, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
