// Tells Vorn which window has the focus. GNOME on Wayland gives ordinary programs no way to
// learn it, so the shell itself answers on the session bus under Vorn's own name:
//   GetFocus() -> a{sv}   pid (u), title (s), appId (s), appName (s), wmClass (s); empty when no
//                         window has the focus
//   GetPointer() -> (ii)  the pointer in layout coordinates
//   FocusChanged(a{sv})   sent whenever the focus moves, with GetFocus's answer
// Shell 43/44 format: imports.gi and init() returning enable()/disable().
'use strict';

const { Gio, GLib, Shell } = imports.gi;

const BUS_NAME = 'app.vorn.desktop.Shell';
const OBJECT_PATH = '/app/vorn/desktop/Shell';
const INTERFACE = `<node>
  <interface name="app.vorn.desktop.Shell1">
    <method name="GetFocus"><arg name="window" type="a{sv}" direction="out"/></method>
    <method name="GetPointer">
      <arg name="x" type="i" direction="out"/><arg name="y" type="i" direction="out"/>
    </method>
    <signal name="FocusChanged"><arg name="window" type="a{sv}"/></signal>
  </interface>
</node>`;

function describe(window) {
    if (!window)
        return {};
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    return {
        pid: new GLib.Variant('u', Math.max(window.get_pid(), 0)),
        title: new GLib.Variant('s', window.get_title() || ''),
        appId: new GLib.Variant('s', (app && app.get_id()) || ''),
        appName: new GLib.Variant('s', (app && app.get_name()) || ''),
        wmClass: new GLib.Variant('s', window.get_wm_class() || ''),
    };
}

class FocusExporter {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._object.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
        this._focusId = global.display.connect('notify::focus-window', () => {
            this._object.emit_signal('FocusChanged',
                new GLib.Variant('(a{sv})', [describe(global.display.focus_window)]));
        });
    }

    disable() {
        global.display.disconnect(this._focusId);
        Gio.bus_unown_name(this._nameId);
        this._object.unexport();
        this._object = null;
    }

    GetFocus() {
        return describe(global.display.focus_window);
    }

    GetPointer() {
        const [x, y] = global.get_pointer();
        return [x, y];
    }
}

function init() {
    return new FocusExporter();
}
