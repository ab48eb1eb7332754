"""Reads an extended dialog template (DLGTEMPLATEEX and its items) from the
bytes of a dialog resource, so a test can compare them with the tables."""
import struct


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, layout):
        values = struct.unpack_from("<" + layout, self.data, self.at)
        self.at += struct.calcsize("<" + layout)
        return values if len(values) > 1 else values[0]

    def align(self):
        self.at = (self.at + 3) & ~3

    def text(self):
        end = self.at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        value = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return value

    def name_or_ordinal(self):
        """A zero-terminated text, or 0xFFFF and a number, or 0 for none."""
        first = struct.unpack_from("<H", self.data, self.at)[0]
        if first == 0xFFFF:
            self.at += 2
            return self.take("H")
        if first == 0:
            self.at += 2
            return None
        return self.text()


ATOM_CLASSES = {0x80: "Button", 0x81: "Edit", 0x82: "Static", 0x83: "ListBox",
                0x84: "ScrollBar", 0x85: "ComboBox"}


def parse(data):
    """The template as a dict; its items as a list of dicts, in template order."""
    r = Reader(data)
    version, signature, help_id, ex_style, style, count, x, y, cx, cy = r.take("HHIIIHhhhh")
    if (version, signature) != (1, 0xFFFF):
        raise ValueError("not an extended dialog template")
    dialog = {"help_id": help_id, "ex_style": ex_style, "style": style,
              "rect": (x, y, cx, cy)}
    dialog["menu"] = r.name_or_ordinal()
    dialog["class"] = r.name_or_ordinal()
    dialog["caption"] = r.text()
    if style & 0x40:  # DS_SETFONT
        dialog["font"] = (r.take("H"), r.take("H"), r.take("B"), r.take("B"), r.text())
    items = []
    for _ in range(count):
        r.align()
        help_id, ex_style, style, x, y, cx, cy, control_id = r.take("IIIhhhhi")
        kind = r.name_or_ordinal()
        item = {"help_id": help_id, "ex_style": ex_style, "style": style,
                "rect": (x, y, cx, cy), "id": control_id,
                "class": ATOM_CLASSES.get(kind, kind) if isinstance(kind, int) else kind,
                "text": r.name_or_ordinal()}
        extra = r.take("H")
        r.at += extra
        item["extra"] = extra
        items.append(item)
    dialog["items"] = items
    return dialog
