#!/usr/bin/env python3
# Drops files on an X window the way a file manager does, through the XDND protocol: owns the
# XdndSelection, sends XdndEnter and XdndPosition (the window's centre), waits for the
# window's XdndStatus, sends XdndDrop, hands the files over as text/uri-list when the window
# asks for the selection, and waits for XdndFinished. SDL's X11 driver and Wine's both take
# drops this way. Uses libX11 by ctypes.
"""Usage: xdnd_drop.py WINDOW_ID FILE...   (DISPLAY from the environment)
Exits 0 once the window accepted the drop and finished with it, 1 otherwise."""

import ctypes
import ctypes.util
import os
import sys
import time
import urllib.parse

SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
CLIENT_MESSAGE = 33
XDND_VERSION = 4
TIMEOUT_S = 10

Atom = Window = Time = ctypes.c_ulong


class XAnyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XSelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window),
                ("selection", Atom), ("target", Atom), ("property", Atom), ("time", Time)]


class XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", Time)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xany", XAnyEvent), ("xclient", XClientMessageEvent),
                ("xselectionrequest", XSelectionRequestEvent), ("xselection", XSelectionEvent),
                ("pad", ctypes.c_long * 24)]


def load_x11():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    signatures = {
        "XOpenDisplay": (ctypes.c_void_p, [ctypes.c_char_p]),
        "XDefaultRootWindow": (Window, [ctypes.c_void_p]),
        "XCreateSimpleWindow": (Window, [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int,
                                         ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
                                         ctypes.c_ulong, ctypes.c_ulong]),
        "XInternAtom": (Atom, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
        "XSetSelectionOwner": (ctypes.c_int, [ctypes.c_void_p, Atom, Window, Time]),
        "XSendEvent": (ctypes.c_int, [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long,
                                      ctypes.POINTER(XEvent)]),
        "XChangeProperty": (ctypes.c_int, [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int,
                                           ctypes.c_int, ctypes.c_char_p, ctypes.c_int]),
        "XPending": (ctypes.c_int, [ctypes.c_void_p]),
        "XNextEvent": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(XEvent)]),
        "XFlush": (ctypes.c_int, [ctypes.c_void_p]),
        "XGetGeometry": (ctypes.c_int, [ctypes.c_void_p, Window, ctypes.POINTER(Window),
                                        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_uint),
                                        ctypes.POINTER(ctypes.c_uint),
                                        ctypes.POINTER(ctypes.c_uint),
                                        ctypes.POINTER(ctypes.c_uint)]),
        "XTranslateCoordinates": (ctypes.c_int, [ctypes.c_void_p, Window, Window, ctypes.c_int,
                                                 ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(Window)]),
        "XDestroyWindow": (ctypes.c_int, [ctypes.c_void_p, Window]),
        "XCloseDisplay": (ctypes.c_int, [ctypes.c_void_p]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(x11, name)
        function.restype = result
        function.argtypes = arguments
    return x11


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    target = int(sys.argv[1], 0)
    uris = "".join("file://" + urllib.parse.quote(os.path.abspath(f)) + "\r\n"
                   for f in sys.argv[2:]).encode()
    x11 = load_x11()
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("xdnd_drop: cannot open the display")
    atom = lambda name: x11.XInternAtom(display, name.encode(), 0)
    uri_list = atom("text/uri-list")
    root = x11.XDefaultRootWindow(display)
    source = x11.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    x11.XSetSelectionOwner(display, atom("XdndSelection"), source, 0)

    # The window's centre, in root coordinates.
    r, border, depth = Window(), ctypes.c_uint(), ctypes.c_uint()
    x, y, w, h = ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(), ctypes.c_uint()
    if not x11.XGetGeometry(display, target, ctypes.byref(r), ctypes.byref(x), ctypes.byref(y),
                            ctypes.byref(w), ctypes.byref(h), ctypes.byref(border),
                            ctypes.byref(depth)):
        sys.exit("xdnd_drop: no such window")
    cx, cy, child = ctypes.c_int(), ctypes.c_int(), Window()
    x11.XTranslateCoordinates(display, target, root, w.value // 2, h.value // 2, ctypes.byref(cx),
                              ctypes.byref(cy), ctypes.byref(child))

    def send(message, *data):
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = target
        event.xclient.message_type = atom(message)
        event.xclient.format = 32
        for i, value in enumerate(data):
            event.xclient.data[i] = value
        x11.XSendEvent(display, target, 0, 0, ctypes.byref(event))
        x11.XFlush(display)

    def answer(request):
        """Hands the files to the window that asks for the selection."""
        reply = XEvent()
        reply.xselection.type = SELECTION_NOTIFY
        reply.xselection.requestor = request.requestor
        reply.xselection.selection = request.selection
        reply.xselection.target = request.target
        reply.xselection.time = request.time
        reply.xselection.property = 0
        if request.target == uri_list:
            prop = request.property or request.target
            x11.XChangeProperty(display, request.requestor, prop, uri_list, 8, 0, uris, len(uris))
            reply.xselection.property = prop
        x11.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(reply))
        x11.XFlush(display)

    send("XdndEnter", source, XDND_VERSION << 24, uri_list, 0, 0)
    send("XdndPosition", source, 0, (cx.value << 16) | cy.value, 0, atom("XdndActionCopy"))
    status, dropped, finished = None, False, False
    deadline = time.monotonic() + TIMEOUT_S
    event = XEvent()
    while not finished and time.monotonic() < deadline:
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(event))
            if event.type == SELECTION_REQUEST:
                answer(event.xselectionrequest)
            elif event.type == CLIENT_MESSAGE and event.xclient.message_type == atom("XdndStatus"):
                status = event.xclient.data[1] & 1
            elif event.type == CLIENT_MESSAGE and event.xclient.message_type == atom(
                    "XdndFinished"):
                finished = True
        if status is not None and not dropped:
            if not status:
                send("XdndLeave", source, 0, 0, 0, 0)
                sys.exit("xdnd_drop: the window does not accept the files")
            send("XdndDrop", source, 0, 0, 0, 0)
            dropped = True
        time.sleep(0.001)
    x11.XDestroyWindow(display, source)
    x11.XCloseDisplay(display)
    if not finished:
        sys.exit(f"xdnd_drop: no {'XdndFinished' if dropped else 'XdndStatus'} "
                 f"within {TIMEOUT_S} s")


if __name__ == "__main__":
    main()
