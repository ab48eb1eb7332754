"""The program's windows as they are meant to be: dialog templates with every
control in template order, positions and sizes in dialog units."""

WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_BORDER, WS_SYSMENU = 0x00C00000, 0x00800000, 0x00080000
WS_GROUP, WS_TABSTOP = 0x00020000, 0x00010000
DS_SETFONT, DS_MODALFRAME, DS_FIXEDSYS, DS_CENTER = 0x40, 0x80, 0x08, 0x800
DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_AUTOCHECKBOX = 0, 1, 3
ES_AUTOHSCROLL = 0x80
SS_LEFT, SS_ICON = 0, 3
LVS_SMALLICON, LVS_ALIGNLEFT = 0x2, 0x800

SHOWN = WS_CHILD | WS_VISIBLE
NONE = -1   # a control without an id of its own
FONT = (8, 400, 0, 1, "MS Shell Dlg")   # points, weight, italic, character set, face


class Item:
    def __init__(self, control_id, cls, text, rect, style):
        self.id, self.cls, self.text, self.rect, self.style = control_id, cls, text, rect, style


class Dialog:
    def __init__(self, resource_id, caption, size, style, items):
        self.resource_id, self.caption, self.size = resource_id, caption, size
        self.style, self.items = style, items


MAIN = Dialog(101, "Vellorin Beta", (190, 95),
              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SHELLFONT, [
    Item(1003, "Button", "Sort!", (126, 66, 36, 14), SHOWN | BS_DEFPUSHBUTTON | WS_TABSTOP),
    Item(2, "Button", "Cancel", (84, 66, 36, 14), SHOWN | BS_PUSHBUTTON | WS_TABSTOP),
    Item(1001, "Edit", "", (6, 18, 162, 14), SHOWN | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP),
    Item(NONE, "Static", "Folder to sort Music from:", (6, 6, 89, 8), SHOWN | SS_LEFT | WS_GROUP),
    Item(NONE, "Static", "Folder to sort Music to:", (6, 36, 80, 8), SHOWN | SS_LEFT | WS_GROUP),
    Item(1002, "Edit", "", (6, 48, 162, 14), SHOWN | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP),
    Item(1004, "SysListView32", "", (6, 78, 6, 6),
         WS_CHILD | LVS_SMALLICON | LVS_ALIGNLEFT | WS_BORDER | WS_TABSTOP),
    Item(1006, "Button", "?", (66, 66, 12, 14), SHOWN | BS_PUSHBUTTON | WS_TABSTOP),
    Item(1007, "Button", "...", (168, 18, 16, 14), SHOWN | BS_PUSHBUTTON | WS_TABSTOP),
    Item(1008, "Button", "...", (168, 48, 16, 14), SHOWN | BS_PUSHBUTTON | WS_TABSTOP),
    Item(1009, "Button", "Move Files", (6, 66, 49, 10), SHOWN | BS_AUTOCHECKBOX | WS_TABSTOP),
])

PROGRESS = Dialog(103, "Sorting Mp3's", (184, 23),
                  WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT, [
    Item(NONE, "Static", "Please wait while Sorting finishes.", (12, 6, 121, 8),
         SHOWN | SS_LEFT | WS_GROUP),
])

ABOUT = Dialog(106, "About Vellorin", (172, 89),
               WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SHELLFONT, [
    Item(1, "Button", "OK", (60, 66, 50, 14), SHOWN | BS_DEFPUSHBUTTON | WS_TABSTOP),
    Item(NONE, "Static", 105, (6, 12, 20, 20), SHOWN | SS_ICON),
    Item(NONE, "Static", "Vellorin", (36, 6, 48, 8), SHOWN | SS_LEFT | WS_GROUP),
    Item(NONE, "Static", "Version 0.1 Beta (Build 20051002)", (36, 18, 118, 8),
         SHOWN | SS_LEFT | WS_GROUP),
    Item(NONE, "Static", "This program's purpose is to Sort Mp3 Files after their Author.",
         (36, 42, 120, 18), SHOWN | SS_LEFT | WS_GROUP),
])

DIALOGS = [MAIN, PROGRESS, ABOUT]

# Tab from Sort! visits these controls in turn and comes back to Sort!.
MAIN_TAB_ORDER = [2, 1001, 1002, 1006, 1007, 1008, 1009, 1003]

ERROR_TEXT = ("Please provide Absolute Paths to the Input Folder and the Output Folder.\n"
              "Input Folder=Folder to sort Music from;\n"
              "Output Folder=Folder to sort Music to.")
CONFIRM_TEXT = "Sort Not Finished.\nCancel Anyway?"
BROWSE_TITLE = "Choose a folder, then press <Ok>."
