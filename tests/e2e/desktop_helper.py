#!/usr/bin/python3
"""The end-to-end desktop's small X11 and D-Bus tools (desktop.mjs runs them).

  grab <file.png>      writes the whole screen (the X root window) as PNG
  notepad <title>      opens a plain GTK text window, another program to paste into; prints
                       {"ready": true, "window": <X id>} once it is mapped, then answers one
                       JSON line per command read on standard input:
                         text     {"text": <the window's text>}
                         clear    {"cleared": true}
  notifications        the desktop's notification service (org.freedesktop.Notifications) on
                       the session bus: prints {"ready": true} once it owns the name, then
                       {"notification": {"app", "summary", "body"}} for each one shown
  keyring-lock         waits for the Secret Service's default collection and locks it:
                       {"locked": true, "collection": <path>}
  keyring-state        {"service": bool, "collection": <path of the default alias or "">,
                       "locked": bool, "unlock": "prompt" | "done" | <error>}: what a program
                       asking the session bus sees; an unlock only asks for the prompt's path
                       and never performs it
"""
import json
import sys
import threading
import time


def out(value):
    print(json.dumps(value), flush=True)


def grab(path):
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    if pixbuf is None:
        sys.exit("the screen could not be read")
    pixbuf.savev(path, "png", [], [])


def notepad(title):
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import GdkX11, GLib, Gtk  # noqa: F401  (GdkX11 gives get_xid)

    window = Gtk.Window(title=title)
    window.set_default_size(640, 360)
    view = Gtk.TextView()
    view.set_wrap_mode(Gtk.WrapMode.WORD_CHAR)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)

    def mapped(*_):
        view.grab_focus()
        out({"ready": True, "window": window.get_window().get_xid()})
        return False

    window.connect("map-event", mapped)

    def command(line):
        buffer = view.get_buffer()
        if line == "text":
            out({"text": buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)})
        elif line == "clear":
            buffer.set_text("")
            out({"cleared": True})
        else:
            out({"error": "unknown command " + line})
        return False

    def read_input():
        for line in sys.stdin:
            if line.strip():
                GLib.idle_add(command, line.strip())
        GLib.idle_add(Gtk.main_quit)

    threading.Thread(target=read_input, daemon=True).start()
    window.show_all()
    Gtk.main()


NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def notifications():
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
    counter = [0]

    def call(_conn, _sender, _path, _iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("journey", "vellumio", "1", "1.2")))
        elif method == "Notify":
            app, _replaces, _icon, summary, body = params.unpack()[:5]
            counter[0] += 1
            out({"notification": {"app": app, "summary": summary, "body": body}})
            invocation.return_value(GLib.Variant("(u)", (counter[0],)))
        else:
            invocation.return_value(None)

    bus.register_object("/org/freedesktop/Notifications", info, call, None, None)

    def acquired(*_):
        out({"ready": True})

    def lost(*_):
        out({"error": "the notification service's name is taken"})
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop = GLib.MainLoop()
    loop.run()


def secret_service():
    import dbus

    bus = dbus.SessionBus()
    service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
    return bus, dbus.Interface(service, "org.freedesktop.Secret.Service")


def default_collection(bus, service):
    path = str(service.ReadAlias("default"))
    return "" if path == "/" else path


def keyring_lock():
    import dbus

    # The daemon creates the login collection from its password a moment after it starts.
    end = time.monotonic() + 20
    while True:
        try:
            bus, service = secret_service()
            path = default_collection(bus, service)
            if path:
                break
        except dbus.DBusException:
            pass
        if time.monotonic() > end:
            sys.exit("the Secret Service never offered a default collection")
        time.sleep(0.1)
    locked, _prompt = service.Lock([dbus.ObjectPath(path)])
    props = dbus.Interface(bus.get_object("org.freedesktop.secrets", path), dbus.PROPERTIES_IFACE)
    out({"locked": bool(props.Get("org.freedesktop.Secret.Collection", "Locked")),
         "collection": path, "answered": [str(p) for p in locked]})


def keyring_state():
    import dbus

    try:
        bus, service = secret_service()
        path = default_collection(bus, service)
    except dbus.DBusException as e:
        out({"service": False, "error": str(e)})
        return
    state = {"service": True, "collection": path, "locked": False, "unlock": ""}
    if path:
        props = dbus.Interface(bus.get_object("org.freedesktop.secrets", path),
                               dbus.PROPERTIES_IFACE)
        state["locked"] = bool(props.Get("org.freedesktop.Secret.Collection", "Locked"))
        try:
            unlocked, prompt = service.Unlock([dbus.ObjectPath(path)])
            state["unlock"] = "prompt" if str(prompt) != "/" else "done"
        except dbus.DBusException as e:
            state["unlock"] = str(e)
    out(state)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    word = sys.argv[1]
    if word == "grab" and len(sys.argv) == 3:
        grab(sys.argv[2])
    elif word == "notepad":
        notepad(sys.argv[2] if len(sys.argv) > 2 else "Notepad")
    elif word == "notifications":
        notifications()
    elif word == "keyring-lock":
        keyring_lock()
    elif word == "keyring-state":
        keyring_state()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
