#!/usr/bin/env python3
"""What the GUI tests and benchmarks need of the X display beyond xdotool.

  xwindow.py close WINDOW
      Asks the window to close as a window manager does when its close box is
      clicked: a WM_DELETE_WINDOW client message. (xdotool's windowclose
      destroys the window instead, which no close box does.)
  xwindow.py wait-map NAME TIMEOUT
      Prints "ready" once it watches, then the monotonic time (seconds) at
      which a window named NAME is mapped. Exit 1 on time-out.
  xwindow.py wait-pixel X Y RRGGBB TIMEOUT
      Prints "ready", then the monotonic time at which the screen pixel at
      X,Y shows the colour. Exit 1 on time-out.

The times are CLOCK_MONOTONIC, the clock of std::chrono::steady_clock.
"""
import ctypes
import select
import sys
import time

X = ctypes.CDLL("libX11.so.6")
c_display = ctypes.c_void_p
c_window = ctypes.c_ulong

X.XOpenDisplay.restype = c_display
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = c_window
X.XDefaultRootWindow.argtypes = [c_display]
X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [c_display, ctypes.c_char_p, ctypes.c_int]
X.XSendEvent.argtypes = [c_display, c_window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
X.XSync.argtypes = [c_display, ctypes.c_int]
X.XSelectInput.argtypes = [c_display, c_window, ctypes.c_long]
X.XPending.argtypes = [c_display]
X.XNextEvent.argtypes = [c_display, ctypes.c_void_p]
X.XConnectionNumber.argtypes = [c_display]
X.XFetchName.argtypes = [c_display, c_window, ctypes.POINTER(ctypes.c_char_p)]
X.XFree.argtypes = [ctypes.c_void_p]
X.XGetImage.restype = ctypes.c_void_p
X.XGetImage.argtypes = [c_display, c_window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
X.XGetPixel.restype = ctypes.c_ulong
X.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
X.XDestroyImage.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE = 33
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFFFFFFFFFF


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", c_display), ("window", c_window), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", c_display), ("event", c_window), ("window", c_window),
                ("override_redirect", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("xmap", MapEvent),
                ("pad", ctypes.c_long * 24)]


def now():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def open_display():
    d = X.XOpenDisplay(None)
    if not d:
        sys.exit("xwindow: cannot open the display")
    return d


def close(window):
    d = open_display()
    protocols = X.XInternAtom(d, b"WM_PROTOCOLS", 0)
    delete = X.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    ev = Event()
    ev.xclient.type = CLIENT_MESSAGE
    ev.xclient.window = window
    ev.xclient.message_type = protocols
    ev.xclient.format = 32
    ev.xclient.data[0] = delete
    ev.xclient.data[1] = 0  # CurrentTime
    X.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
    X.XSync(d, 0)
    return 0


def name_of(d, window):
    p = ctypes.c_char_p()
    if not X.XFetchName(d, window, ctypes.byref(p)) or not p.value:
        return None
    name = p.value.decode("utf-8", "replace")
    X.XFree(p)
    return name


def wait_map(name, timeout):
    d = open_display()
    X.XSelectInput(d, X.XDefaultRootWindow(d), SUBSTRUCTURE_NOTIFY_MASK)
    X.XSync(d, 0)
    print("ready", flush=True)
    fd = X.XConnectionNumber(d)
    deadline = now() + timeout
    ev = Event()
    while True:
        while X.XPending(d):
            X.XNextEvent(d, ctypes.byref(ev))
            if ev.type == MAP_NOTIFY and name_of(d, ev.xmap.window) == name:
                print("%.6f" % now(), flush=True)
                return 0
        left = deadline - now()
        if left <= 0:
            return 1
        select.select([fd], [], [], left)


def wait_pixel(x, y, rgb, timeout):
    d = open_display()
    root = X.XDefaultRootWindow(d)
    print("ready", flush=True)
    deadline = now() + timeout
    while now() < deadline:
        image = X.XGetImage(d, root, x, y, 1, 1, ALL_PLANES, Z_PIXMAP)
        if image:
            pixel = X.XGetPixel(image, 0, 0) & 0xFFFFFF
            X.XDestroyImage(image)
            if pixel == rgb:
                print("%.6f" % now(), flush=True)
                return 0
        time.sleep(0.0005)
    return 1


def main(argv):
    if len(argv) == 3 and argv[1] == "close":
        return close(int(argv[2], 0))
    if len(argv) == 4 and argv[1] == "wait-map":
        return wait_map(argv[2], float(argv[3]))
    if len(argv) == 6 and argv[1] == "wait-pixel":
        return wait_pixel(int(argv[2]), int(argv[3]), int(argv[4], 16), float(argv[5]))
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
