"""A few Xlib calls through ctypes for the end-to-end tests: another client's key grab, the
windows on screen (popups included, which have no title) and the pixels of a screen area."""
import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_int]
_x11.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]


class _ErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_ErrorEvent))
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
BAD_ACCESS = 10


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]

_x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong)]

IS_VIEWABLE = 2
ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2


class Connection:
    def __init__(self, display_name):
        self.display = _x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise AssertionError(f"cannot open the X display {display_name}")
        self.root = _x11.XDefaultRootWindow(self.display)

    def close(self):
        _x11.XCloseDisplay(self.display)

    def grab_key(self, keysym, modifiers):
        """Grabs the key on the root window with every lock combination, as a desktop's shortcut does."""
        keycode = _x11.XKeysymToKeycode(self.display, keysym)
        for lock in (0, 1 << 1, 1 << 4, (1 << 1) | (1 << 4)):  # none, Caps Lock, Num Lock, both
            _x11.XGrabKey(self.display, keycode, modifiers | lock, self.root, 0, 1, 1)
        _x11.XSync(self.display, 0)

    def key_grabbed_elsewhere(self, keysym, modifiers):
        """True when another client holds the key with these modifiers: our own grab of it is refused."""
        errors = []
        handler = _ERROR_HANDLER(lambda _display, event: errors.append(event.contents.error_code) or 0)
        previous = _x11.XSetErrorHandler(ctypes.cast(handler, ctypes.c_void_p))
        try:
            keycode = _x11.XKeysymToKeycode(self.display, keysym)
            _x11.XGrabKey(self.display, keycode, modifiers, self.root, 0, 1, 1)
            _x11.XSync(self.display, 0)
            if not errors:
                _x11.XUngrabKey(self.display, keycode, modifiers, self.root)
                _x11.XSync(self.display, 0)
        finally:
            _x11.XSetErrorHandler(previous)
        return BAD_ACCESS in errors

    def attributes(self, window):
        attributes = _Attributes()
        if not _x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        return attributes

    def on_screen(self, window):
        """Whether a window is viewable with some of it inside the screen (a window can be mapped
        beyond the screen's edges, where nobody sees it)."""
        attributes = self.attributes(window)
        screen = self.attributes(self.root)
        if attributes is None or screen is None or attributes.map_state != IS_VIEWABLE:
            return False
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if not _x11.XTranslateCoordinates(self.display, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                          ctypes.byref(child)):
            return False
        return (x.value < screen.width and y.value < screen.height
                and x.value + attributes.width > 0 and y.value + attributes.height > 0)

    def viewable_top_windows(self):
        """The root's children on screen, override-redirect popups (menus) included."""
        root = ctypes.c_ulong()
        parent = ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        _x11.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                        ctypes.byref(count))
        ids = [children[i] for i in range(count.value)]
        if children:
            _x11.XFree(children)
        viewable = set()
        for window in ids:
            attributes = self.attributes(window)
            if attributes is not None and attributes.map_state == IS_VIEWABLE:
                viewable.add(window)
        return viewable

    def pixels(self, x, y, width, height, step=2, window=None):
        """(r, g, b) of every `step`-th pixel of a screen area, or of an area of `window` (which a
        window of another depth than the root's needs: the root's image leaves it undefined)."""
        # An area that is no longer on screen (the window unmapped or moved meanwhile) answers
        # BadMatch, which would end the process by default: it reads as no pixels.
        errors = []
        handler = _ERROR_HANDLER(lambda _display, event: errors.append(event.contents.error_code) or 0)
        previous = _x11.XSetErrorHandler(ctypes.cast(handler, ctypes.c_void_p))
        try:
            image = _x11.XGetImage(self.display, window or self.root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        finally:
            _x11.XSetErrorHandler(previous)
        if not image:
            return []
        out = []
        for row in range(0, height, step):
            for column in range(0, width, step):
                value = _x11.XGetPixel(image, column, row)
                out.append(((value >> 16) & 255, (value >> 8) & 255, value & 255))
        _x11.XDestroyImage(image)
        return out


def key_grabbed(display_name, keysym, modifiers):
    """True when some client of the display holds the key with these modifiers (the program's shortcut)."""
    connection = Connection(display_name)
    try:
        return connection.key_grabbed_elsewhere(keysym, modifiers)
    finally:
        connection.close()


XK_p = 0x70
CONTROL_SHIFT = (1 << 2) | (1 << 0)
CONTROL_ALT = (1 << 2) | (1 << 3)  # Control and Mod1 (Alt)
XK_k = 0x6b
