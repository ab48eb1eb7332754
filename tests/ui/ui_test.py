#!/usr/bin/env python3
"""Drives the real Vellorin.exe (its test build, whose jobs a test can hold)
under Wine in a private Xvfb display with real keys and clicks, reads the
windows back with the probe program, checks the files a job leaves, and saves screenshots of the main, progress, About
and "Error." windows.

    ui_test.py --program Vellorin.exe --probe vellorin_probe.exe
               --screenshots DIR [--cases NAME,...]

Prints PASS or FAIL for each case; exits non-zero when any case failed.
"""
import argparse
import os
import struct
import subprocess
import sys
import time
import traceback

sys.dont_write_bytecode = True   # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "resources"))

import dialog_template  # noqa: E402
import draw_icons  # noqa: E402
import layout  # noqa: E402
from wine_session import (Session, TestFailure, check, end_own_prefix,  # noqa: E402
                          make_temporary, remove_temporary, unescape, wait_until,
                          windows_path, wine_environment)

IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
PROGRESS_CAPTION = layout.PROGRESS.caption
MAIN_CAPTION = layout.MAIN.caption


# --------------------------------------------------------------------------
# Fixtures

def id3v1_tag(artist):
    return (b"TAG" + b"A title".ljust(30, b"\0") + artist.ljust(30, b"\0")
            + b"An album".ljust(30, b"\0") + b"2005" + bytes(30) + b"\x0c")


def body(size, key):
    """Bytes that differ from file to file, so a mix-up shows."""
    pattern = bytes((key * 31 + i * 7) & 0xFF for i in range(251))
    return (pattern * (size // len(pattern) + 1))[:size]


# Relative path in the input tree, bytes before the tag, artist (None: no tag),
# and where the file belongs below the output folder.
MUSIC = [
    ("a.mp3", 300_000, b"Alpha", "Alpha/a.mp3"),            # more than one block
    ("b.mp3", 1_000, b"Beta Band", "Beta Band/b.mp3"),
    ("notes.txt", 100, None, "notes.txt"),                  # no tag: the output folder
    ("empty.mp3", 0, None, "empty.mp3"),
    ("sub/c.mp3", 262_144 - 128, b"Alpha", "Alpha/c.mp3"),  # exactly one block
    ("sub/deep/d.mp3", 5_000, b"   ", "d.mp3"),             # blank artist
]


def make_music(folder):
    """Writes the MUSIC tree; returns {destination: content}."""
    expected = {}
    for key, (relative, size, artist, destination) in enumerate(MUSIC):
        content = body(size, key) + (id3v1_tag(artist) if artist is not None else b"")
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content)
        expected[destination] = content
    return expected


def files_below(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = path
    return found


def same_bytes(path, content):
    with open(path, "rb") as source:
        return source.read() == content


def check_tree(folder, expected):
    """`folder` holds exactly the expected files, byte for byte."""
    found = files_below(folder)
    check(sorted(found) == sorted(expected),
          "files below %s: %s, expected %s" % (folder, sorted(found), sorted(expected)))
    for name, content in expected.items():
        check(same_bytes(found[name], content), "%s differs from its source" % name)


def tree_matches(folder, expected):
    found = files_below(folder)
    return sorted(found) == sorted(expected) and all(
        same_bytes(found[name], content) for name, content in expected.items())


# --------------------------------------------------------------------------
# Reading windows

def dialog_base_units(dialog, client):
    """Pixels per 4 horizontal and 8 vertical dialog units, from the client size."""
    width, height = dialog.size
    return round(client[0] * 4 / width), round(client[1] * 8 / height)


def check_controls(session, window, dialog):
    """The window's controls are the template's, in order, where the table puts them."""
    client, controls = session.controls(window)
    base_x, base_y = dialog_base_units(dialog, client)
    check(len(controls) == len(dialog.items),
          "%s has %d controls, expected %d" % (dialog.caption, len(controls), len(dialog.items)))
    for control, item in zip(controls, dialog.items):
        name = "%s control %r" % (dialog.caption, item.text)
        check(control.id == item.id, "%s: id %d, expected %d" % (name, control.id, item.id))
        check(control.cls.lower() == item.cls.lower(), "%s: class %s" % (name, control.cls))
        if isinstance(item.text, str):
            check(control.text == item.text, "%s: text %r" % (name, control.text))
        keep = layout.WS_VISIBLE | layout.WS_TABSTOP | layout.WS_GROUP | layout.WS_CHILD | 0xFFFF
        check(control.style & keep == item.style & keep,
              "%s: style %08x, expected %08x" % (name, control.style & keep, item.style & keep))
        x, y, cx, cy = item.rect
        wanted = (x * base_x // 4, y * base_y // 8, (x + cx) * base_x // 4, (y + cy) * base_y // 8)
        if item.style & 0xF == layout.SS_ICON and item.cls == "Static":
            # An icon control takes the icon's own size.
            wanted = (wanted[0], wanted[1], wanted[0] + 32, wanted[1] + 32)
        check(all(abs(a - b) <= 1 for a, b in zip(control.client_rect, wanted)),
              "%s: at %s, expected %s" % (name, control.client_rect, wanted))
    return client, controls


def by_id(controls, control_id):
    for control in controls:
        if control.id == control_id:
            return control
    raise TestFailure("no control %d" % control_id)


def centre_of(rect):
    return ((rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2)


def check_centred(window, what):
    x, y = centre_of(window.rect)
    check(abs(x - 512) <= 2 and abs(y - 384) <= 2,
          "%s is not centred on the screen: %s" % (what, window.rect))


def wait_focus(session, window, control_id):
    wait_until(lambda: session.focus_id(window) == control_id,
               "the focus on control %d" % control_id, timeout=10)


def find_picture(screen, region, picture):
    """Where `picture` (rows of (r, g, b)) appears exactly inside `region`."""
    area = screen.area(region)
    height, width = len(picture), len(picture[0])
    for top in range(len(area) - height + 1):
        for left in range(len(area[0]) - width + 1):
            if area[top][left] != picture[0][0]:
                continue
            if all(area[top + y][left:left + width] == picture[y] for y in range(height)):
                return region[0] + left, region[1] + top
    return None


def icon_picture(bar_colour, step=1, phase=(0, 0)):
    rows = draw_icons.picture(bar_colour)
    return [[draw_icons.PALETTE[rows[y][x]] for x in range(phase[0], 32, step)]
            for y in range(phase[1], 32, step)]


def colour_counts(pixels):
    yellow = sum(1 for row in pixels for r, g, b in row if r > 200 and g > 150 and b < 100)
    blue = sum(1 for row in pixels for r, g, b in row if b > 150 and r < 100)
    return yellow, blue


def message_box(session, program, owner, caption):
    """The message box owned by `owner`: its text, button ids and icon's pixels."""
    box = wait_until(lambda: next((w for w in program.owned_by(owner) if w.caption == caption), None),
                     'the "%s" box' % caption, timeout=20)
    _, controls = session.controls(box)
    buttons = sorted(c.id for c in controls if c.cls.lower() == "button" and c.style & layout.WS_VISIBLE)
    texts = [c.text for c in controls if c.cls.lower() == "static" and c.text]
    icons = [c for c in controls if c.cls.lower() == "static" and c.style & 0xF == layout.SS_ICON]
    return box, controls, buttons, texts, icons


BS_TYPEMASK, SS_TYPEMASK = 0xF, 0x1F
CHECK_BOX_KINDS = (2, 3, 4, 5, 6, 9)   # check boxes and radio buttons: a box beside the text
CHECK_BOX_ROOM = 13 + 4                # the box and the gap before the text, in pixels
BUTTON_EDGES = 2 * 2                   # a push button's frame, both sides


def check_texts_fit(session, window, what):
    """Every text of the window's controls shows whole in the control's own
    font, as the program measures it: a one-line control holds its text on
    one line, a taller static its text wrapped to its width."""
    for fields in session.probe("measure", window.hwnd):
        control_id, cls, style = int(fields[0]), fields[1].lower(), int(fields[2], 16)
        width, height = (int(v) for v in fields[3].split())
        extent_width, line_height = (int(v) for v in fields[4].split())
        wrapped_width, wrapped_height = (int(v) for v in fields[5].split())
        text = unescape(fields[6]) if len(fields) > 6 else ""
        if not text or cls == "edit" or (cls == "static" and style & SS_TYPEMASK == layout.SS_ICON):
            continue
        name = "%s: control %d %r" % (what, control_id, text)
        if cls == "button":
            room = width - (CHECK_BOX_ROOM if style & BS_TYPEMASK in CHECK_BOX_KINDS else BUTTON_EDGES)
            check(extent_width <= room and line_height <= height,
                  "%s needs %d pixels, has %d" % (name, extent_width, room))
        elif height < 2 * line_height:
            check(extent_width <= width, "%s needs %d pixels on one line, has %d"
                  % (name, extent_width, width))
        else:
            check(wrapped_width <= width and wrapped_height <= height,
                  "%s needs %dx%d pixels wrapped, has %dx%d"
                  % (name, wrapped_width, wrapped_height, width, height))


def check_no_box(program, window):
    """No message comes up over the main window after a job."""
    time.sleep(1)   # the box would follow the progress window's end at once
    boxes = [w.caption for w in program.owned_by(window)]
    check(not boxes, "a window came up after the job: %s" % boxes)


def main_window(program):
    return program.wait_window(MAIN_CAPTION)


def fill_folders(session, window, input_text, output_text):
    """Types the two folder texts into the edits, as a user would."""
    for control_id, text in ((1001, input_text), (1002, output_text)):
        session.click(session.control(window, control_id).centre)
        wait_focus(session, window, control_id)
        session.key("End", "shift+Home", "BackSpace")
        if text:
            session.type(text)
        wait_until(lambda: session.control(window, control_id).text == text,
                   "the text of edit %d" % control_id, timeout=20)


def wait_job_end(session, program, window, entries):
    """Waits until the job has run and the main window takes input again."""
    def over():
        current = program.window(MAIN_CAPTION)
        return (current and current.enabled and program.window(PROGRESS_CAPTION) is None
                and session.queue_count(window, 1004) == entries)
    wait_until(over, "the job to end", timeout=60)


def end_program(session, program, window):
    session.key("Escape")
    check(program.exit_code() == 0, "the program did not end with exit code 0")


# --------------------------------------------------------------------------
# Cases

def case_resources(context):
    """The program file holds exactly the dialogs and icons, language-neutral,
    and no hold of the tests' (which its test build alone has)."""
    with open(context.program, "rb") as program_file:
        check(b"VELLORIN_TEST_HOLD" not in program_file.read(), "the program holds the tests' hold")
    lines = context.probe_offline("resources", windows_path(context.program))
    resources = {}
    for fields in lines:
        check(fields[0] == "resource", "a resource with a name instead of a number: %r" % fields)
        resources[(int(fields[1]), int(fields[2]))] = (fields[3], bytes.fromhex(fields[4]))
    types = sorted({kind for kind, _ in resources})
    check(types == [3, 5, 14], "resource types %s, expected icons, dialogs, icon groups" % types)
    check(all(language == "0000" for language, _ in resources.values()), "a resource with a language")

    for dialog in layout.DIALOGS:
        check((5, dialog.resource_id) in resources, "no dialog %d" % dialog.resource_id)
        template = dialog_template.parse(resources[(5, dialog.resource_id)][1])
        name = "dialog %d" % dialog.resource_id
        check(template["style"] == dialog.style, "%s: style %08x" % (name, template["style"]))
        check(template["ex_style"] == 0 and template["help_id"] == 0, name + ": extended style")
        check(template["rect"] == (0, 0) + dialog.size, "%s: %s" % (name, template["rect"]))
        check(template["menu"] is None and template["class"] is None, name + ": menu or class")
        check(template["caption"] == dialog.caption, "%s: caption %r" % (name, template["caption"]))
        check(template["font"] == layout.FONT, "%s: font %r" % (name, template["font"]))
        items = template["items"]
        check([i["id"] for i in items] == [i.id for i in dialog.items], name + ": control order")
        for got, item in zip(items, dialog.items):
            what = "%s control %d %r" % (name, item.id, item.text)
            check(got["class"].lower() == item.cls.lower(), what + ": class " + str(got["class"]))
            check((got["text"] or "") == item.text, "%s: text %r" % (what, got["text"]))
            check(got["style"] == item.style, "%s: style %08x" % (what, got["style"]))
            check(got["ex_style"] == 0 and got["help_id"] == 0 and got["extra"] == 0,
                  what + ": extended style, help id or creation data")
            check(got["rect"] == item.rect, "%s: %s" % (what, got["rect"]))

    icons = {105: draw_icons.DARK_GREY, 107: draw_icons.LIGHT_GREY, 108: draw_icons.BLACK}
    check(sorted(name for kind, name in resources if kind == 14) == sorted(icons), "icon groups")
    for group, bar_colour in icons.items():
        data = resources[(14, group)][1]
        _, kind, count = struct.unpack_from("<HHH", data, 0)
        check(kind == 1 and count == 1, "icon group %d holds %d images" % (group, count))
        width, height, colours, _, planes, bits, _, image_id = struct.unpack_from("<BBBBHHIH", data, 6)
        check((width, height, colours, bits) == (32, 32, 16, 4),
              "icon group %d: %dx%d, %d colours, %d bits" % (group, width, height, colours, bits))
        check(read_icon_image(resources[(3, image_id)][1]) == icon_picture(bar_colour),
              "icon group %d is not the drawn picture" % group)


def read_icon_image(data):
    """A 32 by 32, 4-bit icon image as rows of (r, g, b), top row first; all opaque."""
    size, width, height, _, bits = struct.unpack_from("<IiiHH", data, 0)
    check((width, height, bits) == (32, 64, 4), "icon image %dx%d, %d bits" % (width, height, bits))
    palette = [tuple(data[size + i * 4 + 2 - c] for c in range(3)) for i in range(16)]
    pixels = data[size + 64:size + 64 + 512]
    mask = data[size + 64 + 512:size + 64 + 512 + 128]
    check(mask == bytes(128), "the icon is not opaque")
    rows = []
    for y in range(32):
        line = pixels[y * 16:(y + 1) * 16]
        rows.append([palette[(line[x // 2] >> (4 if x % 2 == 0 else 0)) & 0xF] for x in range(32)])
    return list(reversed(rows))


def case_main_window(context):
    """As it opens: caption, controls, focus on Sort!, Sort! the default,
    tab order, the small icon, centred; Move Files unticked."""
    session = context.session
    program = context.launch()
    window = main_window(program)
    check(window.owner == "00000000", "the main window has an owner")
    check_centred(window, "the main window")
    check_controls(session, window, layout.MAIN)
    wait_focus(session, window, 1003)
    check(session.default_id(window) == 1003, "Sort! is not the default button")
    check(session.checked(window, 1009) == 0, "Move Files is ticked at start")
    check_texts_fit(session, window, "the main window")
    context.screenshot("main")

    # The small icon in the caption is icon 105 drawn at half size.
    screen = session.screen()
    caption = (window.rect[0], window.rect[1], window.rect[0] + 48, window.rect[1] + 32)
    found = any(find_picture(screen, caption, icon_picture(draw_icons.DARK_GREY, 2, phase))
                for phase in ((0, 0), (1, 0), (0, 1), (1, 1)))
    check(found, "the caption does not show icon 105")

    for control_id in layout.MAIN_TAB_ORDER:
        session.key("Tab")
        wait_focus(session, window, control_id)

    # The folder fields are Unicode windows: a text set (or pasted) into
    # them is read back as it is, fullwidth dots never becoming "..", and
    # Cyrillic or Japanese never "?".
    text = "C:\\in\\\uff0e\uff0e\\\u0416\u590c\U0001f3b5"
    units = text.encode("utf-16-be").hex()
    for control_id in (1001, 1002):
        child = session.probe("child", window.hwnd, str(control_id))[0][1]
        fields = session.probe("roundtrip", child, units)[0]
        check(fields[1] == "1", "folder field %d is not a Unicode window" % control_id)
        check(fields[2] == units, "folder field %d changed %r into %r" % (
            control_id, text, bytes.fromhex(fields[2]).decode("utf-16-be", "replace")))
        session.probe("roundtrip", child, "")
    end_program(session, program, window)


def check_error_box(session, program, window, what, why=None):
    """The exact "Error." box is up over the main window and no job runs;
    `why`, when given, is the line it adds naming the field and why."""
    box, controls, buttons, texts, icons = message_box(session, program, window, "Error.")
    check(buttons == [IDOK], "%s: the Error box has buttons %s" % (what, buttons))
    expected = layout.ERROR_TEXT + ("\n\n" + why if why else "")
    check(texts == [expected], "%s: the Error box says %r" % (what, texts))
    check(len(icons) == 1, "%s: the Error box has no icon" % what)
    yellow, blue = colour_counts(session.screen().area(icons[0].screen_rect))
    check(yellow > 20 and blue == 0, "%s: the Error box's icon is not the warning sign" % what)
    check(program.window(PROGRESS_CAPTION) is None, "%s: a job started" % what)
    return box


def case_error_box(context):
    """Sort! shows the exact "Error." box and starts nothing unless both
    folders are absolute paths, the input folder is a folder and the output
    folder is there or can be made; where neither field is empty the box
    adds a line naming the field and why. A missing output folder is made
    with the folders above it."""
    session = context.session
    temporary = context.folder()
    source = os.path.join(temporary, "in")
    make_music(source)
    a_file = os.path.join(temporary, "a file.txt")
    with open(a_file, "w") as out:
        out.write("not a folder")
    program = context.launch()
    window = main_window(program)
    wait_focus(session, window, 1003)
    there, made = windows_path(source), os.path.join(temporary, "new", "deeper", "out")
    # What is typed, how Sort! is given, whether the message comes and the
    # line it adds, and the output folder that must (not) exist afterwards.
    enter, click = "Enter", "click"
    relative_in, relative_out = "Input Folder: not an absolute path", "Output Folder: not an absolute path"
    cases = [
        ("both empty, Enter at start", None, None, enter, True, None, None),
        ("input empty", "", windows_path(made), click, True, None, made),
        ("output empty", there, "", enter, True, None, None),
        ("relative input", "in", windows_path(made), enter, True, relative_in, made),
        ("relative output", there, "new\\out", enter, True, relative_out, None),
        ("drive without separator", there, "Z:out", enter, True, relative_out, None),
        ("spaces only", "   ", "   ", enter, True, relative_in, None),
        ("missing input", windows_path(os.path.join(temporary, "missing")), windows_path(made),
         enter, True, "Input Folder: not found", made),
        ("input is a file", windows_path(a_file), windows_path(made), click, True,
         "Input Folder: not a folder", made),
        ("output cannot be made", there, windows_path(os.path.join(a_file, "out")), enter, True,
         "Output Folder: could not be made", os.path.join(a_file, "out")),
        ("missing output made with its parents", there, windows_path(made), enter, False, None, made),
    ]
    for what, input_text, output_text, press, message, why, output in cases:
        if input_text is not None:
            fill_folders(session, window, input_text, output_text)
        if press == enter:
            session.key("Return")   # in the output edit, or on Sort! at start
        else:
            session.click(session.control(window, 1003).centre)
        if message:
            check_error_box(session, program, window, what, why)
            if what.startswith("both empty"):
                check_texts_fit(session, program.window("Error."), "the Error box")
                context.screenshot("error")
            session.key("Return")
            wait_until(lambda: program.window("Error.") is None, "the Error box to close")
            check(session.queue_count(window, 1004) == 0, what + ": the file queue changed")
            check(program.window(MAIN_CAPTION).enabled, what + ": the main window takes no input")
            check(output is None or not os.path.exists(output), what + ": the output folder was made")
        else:
            wait_job_end(session, program, window, len(MUSIC))
            check(len(files_below(output)) == len(MUSIC), what + ": the job did not file everything")
    end_program(session, program, window)


def run_job(context, move):
    session = context.session
    temporary = context.folder()
    program = context.launch()
    source, output = os.path.join(temporary, "in"), os.path.join(temporary, "out")
    expected = make_music(source)
    os.makedirs(output)
    window = main_window(program)
    # Copy: output typed with a final backslash; move: without.
    fill_folders(session, window, windows_path(source),
                 windows_path(output) + ("" if move else "\\"))
    if move:
        session.click(session.control(window, 1009).centre)
        wait_until(lambda: session.checked(window, 1009) == 1, "Move Files ticked")
    session.key("Return")   # in the output edit: Sort! is the default
    wait_job_end(session, program, window, len(MUSIC))
    check_no_box(program, window)
    check_tree(output, expected)
    if move:
        check(files_below(source) == {}, "files left in the input tree")
        check(os.path.isdir(os.path.join(source, "sub", "deep")), "the input tree lost folders")
    else:
        check_tree(source, {relative: expected[destination]
                            for relative, _, _, destination in MUSIC})
    # The fields and the flag are as they were.
    check(session.control(window, 1002).text.endswith(os.path.basename(output) + ("" if move else "\\")),
          "the output folder text changed")
    check(session.checked(window, 1009) == (1 if move else 0), "Move Files changed")
    end_program(session, program, window)


def case_copy_job(context):
    """A copy job files every file into its artist's folder, byte for byte."""
    run_job(context, move=False)


def case_move_job(context):
    """A move job empties the input tree of files and keeps its folders."""
    run_job(context, move=True)


def launch_held(context, file_number, gate):
    """Starts the program with its worker held as it takes the job's
    `file_number`th file in hand: the worker then creates `gate` and waits
    until the test removes it or the job is asked to stop."""
    env = context.session.env
    context.session.env = dict(env, VELLORIN_TEST_HOLD_AT=str(file_number),
                               VELLORIN_TEST_HOLD_GATE=windows_path(gate))
    try:
        return context.launch()
    finally:
        context.session.env = env


def wait_held(gate):
    wait_until(lambda: os.path.exists(gate), "the job to reach its hold", timeout=120)


def case_confirm_no(context):
    """Esc while the job runs asks "Confirm"; the job runs on and finishes
    while the question is open; the window closes once No is given."""
    session = context.session
    temporary = context.folder()
    gate = os.path.join(temporary, "gate")
    program = launch_held(context, 1, gate)
    source, output = os.path.join(temporary, "in"), os.path.join(temporary, "out")
    expected = make_music(source)
    os.makedirs(output)
    window = main_window(program)
    fill_folders(session, window, windows_path(source), windows_path(output))
    session.key("Return")
    progress = program.wait_window(PROGRESS_CAPTION)
    wait_held(gate)   # so the job is still running when Esc comes
    session.key("Escape")
    box, _, buttons, texts, icons = message_box(session, program, progress, "Confirm")
    check(buttons == [IDYES, IDNO], "the Confirm box has buttons %s" % buttons)
    check(texts == [layout.CONFIRM_TEXT], "the Confirm box says %r" % texts)
    check(len(icons) == 1, "the Confirm box has no icon")
    check(files_below(output) == {}, "the held job filed a file")
    os.remove(gate)
    wait_until(lambda: all_filed(output, expected, source), "the job to finish under the question",
               timeout=120)
    check(program.window(PROGRESS_CAPTION) is not None and program.window("Confirm") is not None,
          "the progress window closed under the open question")
    check(not program.window(MAIN_CAPTION).enabled, "the main window took input under the question")
    session.click(by_id(session.controls(box)[1], IDNO).centre)
    program.wait_gone(PROGRESS_CAPTION)
    found = files_below(output)
    check(sorted(found) == sorted(expected), "files after the job: %s" % sorted(found))
    for name, content in expected.items():
        check(same_bytes(found[name], content), name + " differs from its source")
    wait_until(lambda: program.window(MAIN_CAPTION).enabled, "the main window to take input")
    end_program(session, program, window)


def all_filed(output, expected, source):
    """Every expected file is in place and no temporary copy is left."""
    found = files_below(output)
    if sorted(found) != sorted(expected):
        return False
    for name, content in expected.items():
        if content is None:
            if os.path.getsize(found[name]) != os.path.getsize(os.path.join(source, name)):
                return False
        elif not same_bytes(found[name], content):
            return False
    return True


BIG_FILES = 4
BIG_SIZE = 64 * 1024 * 1024


def write_big_files(folder, count, size):
    """`count` sparse files of `size` bytes, big0.bin ..., each marked at its start."""
    for number in range(count):
        with open(os.path.join(folder, "big%d.bin" % number), "wb") as out:
            out.write(b"big file %d" % number)
            out.truncate(size)


def case_confirm_yes(context):
    """Yes while the job runs ends it: held as it takes its second file, the
    job files nothing more once Yes is given, leaves no half-written file and
    keeps the file it filed; a second job then runs normally."""
    session = context.session
    temporary = context.folder()
    gate = os.path.join(temporary, "gate")
    program = launch_held(context, 2, gate)
    big, output = os.path.join(temporary, "big"), os.path.join(temporary, "out")
    os.makedirs(big)
    os.makedirs(output)
    write_big_files(big, BIG_FILES, BIG_SIZE)
    window = main_window(program)
    fill_folders(session, window, windows_path(big), windows_path(output))
    session.key("Return")
    progress = program.wait_window(PROGRESS_CAPTION)
    # Position 0, 0, not centred: its client area starts where the owner's does.
    main_client, _ = session.controls(window)
    progress_client, _ = check_controls(session, progress, layout.PROGRESS)
    check(progress_client[2:] == main_client[2:],
          "the progress window's client area is at %s, the main window's at %s"
          % (progress_client[2:], main_client[2:]))
    wait_held(gate)
    check_texts_fit(session, progress, "the progress window")
    context.screenshot("progress")
    session.key("Escape")
    box, _, buttons, _, _ = message_box(session, program, progress, "Confirm")
    check_texts_fit(session, box, "the Confirm box")
    context.screenshot("confirm")
    started = time.monotonic()
    session.key("y")
    program.wait_gone(PROGRESS_CAPTION, timeout=30)
    print("    the progress window closed %.2f s after Yes" % (time.monotonic() - started))
    check_no_box(program, window)   # an abandoned job says nothing
    found = files_below(output)
    check(not any(".part" in name for name in found), "a half-written copy is left: %s" % sorted(found))
    check(len(found) == 1, "the job was not stopped at its second file: %s" % sorted(found))
    for name, path in found.items():
        check(os.path.getsize(path) == BIG_SIZE, name + " is incomplete")
        with open(path, "rb") as copy:
            check(copy.read(16).startswith(b"big file " + name[3:4].encode()), name + " differs")
    check(len(files_below(big)) == BIG_FILES, "the input lost files")

    # A second job in the same run.
    source, output2 = os.path.join(temporary, "in"), os.path.join(temporary, "out2")
    expected = make_music(source)
    os.makedirs(output2)
    wait_until(lambda: program.window(MAIN_CAPTION).enabled, "the main window to take input")
    fill_folders(session, window, windows_path(source), windows_path(output2))
    session.click(session.control(window, 1003).centre)
    wait_job_end(session, program, window, len(MUSIC))
    check_no_box(program, window)
    check_tree(output2, expected)
    session.click(session.close_box(program.window(MAIN_CAPTION)))
    check(program.exit_code() == 0, "the program did not end with exit code 0")


def write_file(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(content)


def case_left_in_place(context):
    """A job that left files where they were, or found none, says so once
    the progress window has closed: one box, with the counts and the
    reasons in the command-line summary's words."""
    session = context.session
    temporary = context.folder()
    program = context.launch()
    window = main_window(program)
    taken = body(1000, 1) + id3v1_tag(b"Alpha")
    before = b"a file that was there before the job"
    # Deep enough that the longer name's destination passes 259 characters.
    deep = os.path.join(temporary, "o" * (226 - len(windows_path(temporary))))
    long_name = "a name too long for that folder.mp3"
    def named(relative, reason):
        # A path of more than 65 characters is shown by its first 20 and its last 44.
        path = windows_path(os.path.join(temporary, relative))
        shown = path if len(path) <= 65 else path[:20] + "\u2026" + path[-44:]
        return "\n\nBy name:\n%s: %s" % (shown, reason)
    # Move mode, the input and output trees, and what the box must say:
    # where the filed files went, what was left and why, and which.
    jobs = [
        ("a taken name in move mode", True,
         {"in1/a.mp3": taken, "in1/b.mp3": body(500, 2) + id3v1_tag(b"Beta")},
         {"out1/Alpha/a.mp3": before},
         "Filed 1 file:\n    into artist folders: 1\n"
         "Left 1 file in place:\n    destination already exists: 1"
         + named("in1/a.mp3", "destination already exists")),
        ("a path too long", False,
         {"in2/short.mp3": body(700, 3) + id3v1_tag(b"Alpha"),
          "in2/" + long_name: body(800, 4) + id3v1_tag(b"Alpha"),
          "in2/notes.txt": b"no tag"},
         {},
         "Filed 2 files:\n    into artist folders: 1\n"
         "    into the output folder, no artist tag: 1\n"
         "Left 1 file in place:\n    path too long: 1" + named("in2/" + long_name, "path too long")),
        ("a folder the scan left out", False,
         {"in3/kept.mp3": body(600, 5) + id3v1_tag(b"Alpha"),
          "in3/.38 Special/left out.mp3": body(600, 6) + id3v1_tag(b"Alpha")},
         {},
         "Filed 1 file:\n    into artist folders: 1\n"
         "Not taken by the scan: 1\n    dot-named folder not entered: 1"
         + named("in3/.38 Special", "dot-named folder not entered")),
    ]
    for number, (what, move, inputs, outputs, says) in enumerate(jobs):
        source = os.path.join(temporary, "in%d" % (number + 1))
        output = os.path.join(temporary, "out1") if move else (deep if number == 1 else
                                                               os.path.join(temporary, "out3"))
        for relative, content in inputs.items():
            write_file(os.path.join(temporary, relative), content)
        for relative, content in outputs.items():
            write_file(os.path.join(temporary, relative), content)
        os.makedirs(output, exist_ok=True)
        fill_folders(session, window, windows_path(source), windows_path(output))
        if move != (session.checked(window, 1009) == 1):
            session.click(session.control(window, 1009).centre)
            wait_until(lambda: (session.checked(window, 1009) == 1) == move, "Move Files set")
        session.key("Return")
        box, _, buttons, texts, icons = message_box(session, program, window, "Vellorin")
        check(program.window(PROGRESS_CAPTION) is None, what + ": the box came before the job ended")
        check(buttons == [IDOK], "%s: the box has buttons %s" % (what, buttons))
        check(texts == [says], "%s: the box says %r" % (what, texts))
        check(len(icons) == 1, what + ": the box has no icon")
        _, blue = colour_counts(session.screen().area(icons[0].screen_rect))
        check(blue > 20, what + ": the box's icon is not the information sign")
        check(not program.window(MAIN_CAPTION).enabled, what + ": the main window takes input")
        check_texts_fit(session, box, "the end-of-job box")
        check(box.rect[2] - box.rect[0] <= 1024, "%s: the box is %d px wide, wider than the screen"
              % (what, box.rect[2] - box.rect[0]))
        if number == 0:
            context.screenshot("job_box")
        session.key("Return")
        wait_until(lambda: program.window("Vellorin") is None, "the box to close")
        wait_until(lambda: program.window(MAIN_CAPTION).enabled, "the main window to take input")
    check(same_bytes(os.path.join(temporary, "in1", "a.mp3"), taken), "the taken name's file moved")
    check(same_bytes(os.path.join(temporary, "out1", "Alpha", "a.mp3"), before), "the earlier file changed")
    check(os.path.exists(os.path.join(temporary, "in2", long_name)), "the long name's source is gone")
    check(sorted(files_below(deep)) == ["Alpha/short.mp3", "notes.txt"],
          "files below the deep folder: %s" % sorted(files_below(deep)))
    # An input of empty folders only: the box says so, and no output
    # folder is made for a job that files nothing.
    empty = os.path.join(temporary, "in4")
    os.makedirs(os.path.join(empty, "sub", "deeper"))
    unmade = os.path.join(temporary, "out4", "below")
    fill_folders(session, window, windows_path(empty), windows_path(unmade))
    session.key("Return")
    _, _, buttons, texts, _ = message_box(session, program, window, "Vellorin")
    check(texts == ["The input folder holds no files."], "an empty input: the box says %r" % texts)
    session.key("Return")
    wait_until(lambda: program.window("Vellorin") is None, "the box to close")
    wait_until(lambda: program.window(MAIN_CAPTION).enabled, "the main window to take input")
    check(not os.path.exists(os.path.join(temporary, "out4")), "an empty input made its output folder")
    end_program(session, program, window)


def case_names_and_links(context):
    """Names in any script, and fullwidth look-alikes of "\\" and ".", are
    moved under their own names; a file where a best-fit reading of
    "＼..＼secret.txt" would lead stays where it is; a link to a folder
    outside the input is not taken, and the box says so by name."""
    session = context.session
    temporary = context.folder()
    program = context.launch()
    source, output = os.path.join(temporary, "in"), os.path.join(temporary, "out")
    os.makedirs(output)
    outside = os.path.join(temporary, "outside")
    write_file(os.path.join(temporary, "secret.txt"), b"outside the input")
    write_file(os.path.join(outside, "linked.mp3"), body(400, 9) + id3v1_tag(b"Outside"))
    # Input path, content, and where it belongs below the output folder.
    files = [
        ("Кино - Группа крови.mp3", body(900, 1) + id3v1_tag(b"Kino"), "Kino/Кино - Группа крови.mp3"),
        ("Русский/песня.mp3", body(800, 2) + id3v1_tag(b"Kino"), "Kino/песня.mp3"),
        ("夜に駆ける.mp3", body(700, 3) + id3v1_tag(b"YOASOBI"), "YOASOBI/夜に駆ける.mp3"),
        ("🎵 emoji 🎸.mp3", body(600, 4), "🎵 emoji 🎸.mp3"),
        ("＼..＼secret.txt", b"inside the input", "＼..＼secret.txt"),
        ("．．/two dots.mp3", body(500, 5), "two dots.mp3"),
        ("d．/d with dot.mp3", body(400, 6), "d with dot.mp3"),
        ("d/plain d.mp3", body(300, 7), "plain d.mp3"),
    ]
    for relative, content, _ in files:
        write_file(os.path.join(source, relative), content)
    link = os.path.join(source, "a link")
    os.symlink(outside, link)
    window = main_window(program)
    fill_folders(session, window, windows_path(source), windows_path(output))
    session.click(session.control(window, 1009).centre)
    wait_until(lambda: session.checked(window, 1009) == 1, "Move Files ticked")
    session.key("Return")
    box, _, _, texts, _ = message_box(session, program, window, "Vellorin")
    says = ("Filed 8 files:\n    into artist folders: 3\n"
            "    into the output folder, no artist tag: 5\n"
            "Not taken by the scan: 1\n    link not taken: 1\n\nBy name:\n%s: link not taken"
            % windows_path(link))
    check(texts == [says], "the box says %r" % texts)
    session.key("Return")
    wait_until(lambda: program.window("Vellorin") is None, "the box to close")
    check_tree(output, {destination: content for _, content, destination in files})
    check(files_below(source) == {}, "files left in the input: %s" % sorted(files_below(source)))
    check(same_bytes(os.path.join(temporary, "secret.txt"), b"outside the input"),
          "the file outside the input changed")
    check(sorted(files_below(outside)) == ["linked.mp3"], "the linked folder lost its file")
    end_program(session, program, window)


WM_SORTDONE = 0xFF9A


def case_stray_sortdone(context):
    """WM_SORTDONE posted or sent by another program while a job runs does
    not end the progress window; the worker's own report still does."""
    session = context.session
    temporary = context.folder()
    gate = os.path.join(temporary, "gate")
    program = launch_held(context, 2, gate)
    source, output = os.path.join(temporary, "in"), os.path.join(temporary, "out")
    os.makedirs(source)
    os.makedirs(output)
    size = 16 * 1024 * 1024
    write_big_files(source, 2, size)
    window = main_window(program)
    fill_folders(session, window, windows_path(source), windows_path(output))
    session.key("Return")
    progress = program.wait_window(PROGRESS_CAPTION)
    wait_held(gate)   # the job runs on until the gate goes
    for how in ("post", "send"):
        session.probe(how, progress.hwnd, str(WM_SORTDONE), check_result=False)
    time.sleep(0.5)   # time for the posted one to arrive
    check(program.window(PROGRESS_CAPTION) is not None, "a stray WM_SORTDONE ended the progress window")
    check(not program.window(MAIN_CAPTION).enabled, "the main window takes input under a running job")
    os.remove(gate)
    program.wait_gone(PROGRESS_CAPTION, timeout=180)
    found = files_below(output)
    check(sorted(found) == ["big0.bin", "big1.bin"], "files after the job: %s" % sorted(found))
    check(all(os.path.getsize(path) == size for path in found.values()), "a copy is incomplete")
    check_no_box(program, window)
    end_program(session, program, window)


def case_about(context):
    """"?" opens the About window over the main window; Enter, Esc, OK and
    the close box each close it, and nothing else changes."""
    session = context.session
    program = context.launch()
    window = main_window(program)
    fill_folders(session, window, "Z:\\keep in", "Z:\\keep out")
    session.click(session.control(window, 1009).centre)
    wait_until(lambda: session.checked(window, 1009) == 1, "Move Files ticked")

    def open_about(by_keyboard):
        if by_keyboard:
            # With the focus on "?", Enter opens its window.
            session.click(session.control(window, 1001).centre)
            wait_focus(session, window, 1001)
            session.key("Tab", "Tab")
            wait_focus(session, window, 1006)
            session.key("Return")
        else:
            session.click(session.control(window, 1006).centre)
        about = program.wait_window(layout.ABOUT.caption)
        check(about.owner == window.hwnd, "the About window is not owned by the main window")
        return about

    about = open_about(False)
    check_centred(about, "the About window")
    _, controls = check_controls(session, about, layout.ABOUT)
    wait_focus(session, about, IDOK)
    check_texts_fit(session, about, "the About window")
    context.screenshot("about")
    icon = by_id(controls, layout.NONE)   # the icon control comes first of the statics
    check(find_picture(session.screen(), icon.screen_rect, icon_picture(draw_icons.DARK_GREY)),
          "the About window does not show icon 105")

    closers = [("Enter", lambda a: session.key("Return"), True),
               ("Esc", lambda a: session.key("Escape"), False),
               ("OK", lambda a: session.click(session.control(a, IDOK).centre), False),
               ("close box", lambda a: session.click(session.close_box(a)), False)]
    for number, (name, close, keyboard_next) in enumerate(closers):
        if number:
            about = open_about(closers[number - 1][2])
        close(about)
        wait_until(lambda: program.window(layout.ABOUT.caption) is None,
                   "the About window to close by " + name)
        current = program.window(MAIN_CAPTION)
        check(current is not None and current.enabled, "the main window after " + name)
        check(session.control(window, 1001).text == "Z:\\keep in"
              and session.control(window, 1002).text == "Z:\\keep out"
              and session.checked(window, 1009) == 1, "the main window changed after " + name)
    end_program(session, program, window)


def case_folder_browser(context):
    """The two "..." buttons open the classic and the newer folder browser;
    Cancel keeps the text, OK puts the chosen folder's path in its edit."""
    session = context.session
    program = context.launch()
    window = main_window(program)
    fill_folders(session, window, "Z:\\keep in", "Z:\\keep out")
    for button, edit, newer in ((1007, 1001, False), (1008, 1002, True)):
        text = session.control(window, edit).text
        for answer in ("Escape", "Return"):
            session.click(session.control(window, button).centre)
            browser = wait_until(lambda: next(iter(program.owned_by(window)), None),
                                 "the folder browser")
            _, controls = session.controls(browser)
            texts = [c.text for c in controls]
            check(layout.BROWSE_TITLE in texts, "the browser's title is missing: %r" % texts)
            new_folder = any("new folder" in t.lower() for t in texts)
            check(new_folder == newer, "browser %d: new-style %s" % (button, new_folder))
            session.key(answer)
            wait_until(lambda: not program.owned_by(window), "the browser to close")
            chosen = session.control(window, edit).text
            if answer == "Escape":
                check(chosen == text, "Cancel changed the text to %r" % chosen)
            else:
                check(chosen != text and len(chosen) > 2 and chosen[1:3] == ":\\",
                      "OK gave the text %r" % chosen)
    end_program(session, program, window)


def case_long_text(context):
    """A folder text longer than 260 characters cannot be typed, and Sort!
    with the longest one, a folder that is not there, gives the "Error."
    message without harm."""
    session = context.session
    temporary = context.folder()
    program = context.launch()
    output = os.path.join(temporary, "out")
    os.makedirs(output)
    window = main_window(program)
    session.click(session.control(window, 1001).centre)
    session.type("Z:\\" + "x" * 297)
    wait_until(lambda: len(session.control(window, 1001).text) == 260,
               "the input text to stop at 260 characters")
    session.click(session.control(window, 1002).centre)
    session.type(windows_path(output))
    session.key("Return")
    check_error_box(session, program, window, "the longest input text", "Input Folder: not found")
    session.key("Return")
    wait_until(lambda: program.window(MAIN_CAPTION) and program.window(MAIN_CAPTION).enabled,
               "the Error box to close")
    check(files_below(output) == {}, "files were written")
    check(len(session.control(window, 1001).text) == 260, "the input text changed")
    end_program(session, program, window)


def case_ways_to_end(context):
    """Esc, Cancel, the close box, Alt+F4 and Enter on Cancel end the program
    with exit code 0."""
    session = context.session
    ways = [("Esc", lambda w: session.key("Escape")),
            ("Cancel", lambda w: session.click(session.control(w, IDCANCEL).centre)),
            ("close box", lambda w: session.click(session.close_box(w))),
            ("Alt+F4", lambda w: session.key("alt+F4")),
            ("Enter on Cancel", lambda w: (session.key("Tab"), wait_focus(session, w, IDCANCEL),
                                           session.key("Return")))]
    for name, act in ways:
        program = context.launch()
        window = main_window(program)
        wait_focus(session, window, 1003)
        act(window)
        check(program.exit_code() == 0, name + ": exit code not 0")


CASES = [("resources", case_resources, False),
         ("main_window", case_main_window, True),
         ("error_box", case_error_box, True),
         ("copy_job", case_copy_job, True),
         ("move_job", case_move_job, True),
         ("confirm_no", case_confirm_no, True),
         ("confirm_yes", case_confirm_yes, True),
         ("left_in_place", case_left_in_place, True),
         ("names_and_links", case_names_and_links, True),
         ("stray_sortdone", case_stray_sortdone, True),
         ("about", case_about, True),
         ("folder_browser", case_folder_browser, True),
         ("long_text", case_long_text, True),
         ("ways_to_end", case_ways_to_end, True)]


class Context:
    def __init__(self, arguments, temporary, env):
        self.env = env
        self.program = os.path.abspath(arguments.program)
        self.probe_program = os.path.abspath(arguments.probe)
        self.screenshots = arguments.screenshots
        self.temporary = temporary
        self.session = None
        self.programs = []
        self.folders = []

    def launch(self):
        program = self.session.launch()
        self.programs.append(program)
        return program

    def folder(self):
        """A temporary folder for one case's files."""
        path = make_temporary()
        self.folders.append(path)
        return path

    def clean_up(self):
        for program in self.programs:
            program.end()
        for path in self.folders:
            remove_temporary(path)
        self.programs, self.folders = [], []

    def probe_offline(self, *arguments):
        result = subprocess.run(["wine", self.probe_program, "-"] + list(arguments), env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                encoding="cp1252", errors="replace", timeout=120)
        check(result.returncode == 0, "probe %s failed" % arguments[0])
        return [line.split("\t") for line in result.stdout.splitlines() if line]

    def screenshot(self, name):
        self.session.screenshot(os.path.join(self.screenshots, name + ".png"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--cases", default="")
    arguments = parser.parse_args()
    chosen = [c for c in arguments.cases.split(",") if c]
    unknown = set(chosen) - {name for name, _, _ in CASES}
    if unknown:
        parser.error("unknown cases: " + ", ".join(sorted(unknown)))
    cases = [case for case in CASES if not chosen or case[0] in chosen]
    os.makedirs(arguments.screenshots, exist_ok=True)

    temporary = make_temporary()
    env, own_prefix = wine_environment(temporary)
    context = Context(arguments, temporary, env)
    failures = 0
    try:
        if any(needs_display for _, _, needs_display in cases):
            context.session = Session(context.program, context.probe_program, temporary, env)
        for name, case, _ in cases:
            try:
                case(context)
                print("PASS", name, flush=True)
            except Exception as error:
                failures += 1
                detail = str(error) if isinstance(error, TestFailure) else traceback.format_exc()
                print("FAIL %s: %s" % (name, detail), flush=True)
                if context.session:
                    context.screenshot("failed-" + name)
            finally:
                context.clean_up()
    finally:
        if context.session:
            context.session.close()
        if own_prefix:
            end_own_prefix(env)
        remove_temporary(temporary)
    print("%s: %d of %d cases failed" % ("FAIL" if failures else "PASS", failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
