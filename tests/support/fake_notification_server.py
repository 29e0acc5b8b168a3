#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A notification service for the toast tests, on the bus named by DBUS_SESSION_BUS_ADDRESS.

Every call to org.freedesktop.Notifications is appended to the log file as one JSON line. The test drives it
through com.talvo.test.NotificationControl: Dismiss (id, reason) closes a toast as the desktop would, Invoke
(id, key) reports an action, SetMode (mode) makes Notify answer normally ("normal"), with an error ("refuse"),
never ("silent"), or normally but closing the toast as the user would right after ("close-at-once"). Prints
"ready" once it owns its name.
"""
import argparse
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NOTIFICATIONS = 'org.freedesktop.Notifications'
CONTROL = 'com.talvo.test.NotificationControl'


def plain(value):
    """D-Bus values as JSON ones (dbus.Boolean is an int to json)."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, str):
        return str(value)
    if isinstance(value, int):
        return int(value)
    return repr(value)


class Server(dbus.service.Object):
    def __init__(self, bus, log, capabilities):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.log = log
        self.capabilities = capabilities
        self.next_id = 1
        self.shown = set()
        self.mode = 'normal'

    def record(self, **entry):
        with open(self.log, 'a', encoding='utf-8') as f:
            f.write(json.dumps(entry) + '\n')

    @dbus.service.method(NOTIFICATIONS, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(NOTIFICATIONS, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('fake', 'Talvo tests', '1.0', '1.2')

    @dbus.service.method(NOTIFICATIONS, in_signature='susssasa{sv}i', out_signature='u',
                         async_callbacks=('reply', 'error'))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, reply, error):
        if self.mode == 'silent':
            self.record(method='Notify', id=0, summary=str(summary))
            return
        if self.mode == 'refuse':
            self.record(method='Notify', id=0, summary=str(summary))
            error(dbus.exceptions.DBusException('refused', name=NOTIFICATIONS + '.Error.Refused'))
            return
        notification = self.next_id
        self.next_id += 1
        self.shown.add(notification)
        self.record(method='Notify', id=notification, app_name=plain(app_name), replaces_id=int(replaces_id),
                    app_icon=plain(app_icon), summary=plain(summary), body=plain(body), actions=plain(actions),
                    hints=plain(hints), expire_timeout=int(expire_timeout))
        reply(dbus.UInt32(notification))
        if self.mode == 'close-at-once':
            self.Dismiss(notification, 2)

    @dbus.service.method(NOTIFICATIONS, in_signature='u', out_signature='')
    def CloseNotification(self, notification):
        self.record(method='CloseNotification', id=int(notification))
        if notification not in self.shown:
            raise dbus.exceptions.DBusException('no such notification', name=NOTIFICATIONS + '.Error.Unknown')
        self.shown.discard(notification)
        self.NotificationClosed(notification, 3)

    @dbus.service.signal(NOTIFICATIONS, signature='uu')
    def NotificationClosed(self, notification, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature='us')
    def ActionInvoked(self, notification, key):
        pass

    @dbus.service.method(CONTROL, in_signature='uu', out_signature='')
    def Dismiss(self, notification, reason):
        self.shown.discard(notification)
        self.NotificationClosed(notification, reason)

    @dbus.service.method(CONTROL, in_signature='us', out_signature='')
    def Invoke(self, notification, key):
        self.ActionInvoked(notification, key)

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def SetMode(self, mode):
        self.mode = str(mode)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--log', required=True)
    parser.add_argument('--capabilities', default='body')
    options = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True)
    server = Server(bus, options.log, [c for c in options.capabilities.split(',') if c])
    print('ready', flush=True)
    GLib.MainLoop().run()
    del name, server


if __name__ == '__main__':
    main()
