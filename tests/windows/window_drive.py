#!/usr/bin/env python3
"""Drives zenk.exe under Wine on a virtual X display with a window manager,
as a person would with the keyboard, and checks the files it leaves:

  - `zenk.exe FILE`, Return: the "Information" box, and the packed bytes are
    those of zenk-cli.exe (and of the Linux build's zenk-cli, when given);
  - `zenk.exe FILE.zenk`, Return: the file unpacked back, and no box;
  - "Select file!!!" for an input not chosen in the open dialog, then the
    files chosen in the open and the save dialog (Ctrl+O, Ctrl+S) packed;
  - Tab and the arrows select the mode, and a failure shows an error box;
  - a file dropped on the window becomes its input, the mode chosen by its
    name;
  - a long job (an input from a pipe that a helper feeds slowly) shows the
    progress window, and Escape there, or closing the window, leaves no
    output and no temporary file;
  - closing the window ends the program.

Every wait polls for a window by its title or for a file, with a timeout, as
Wine is slow to start. With --screenshot OUT.png it only takes a picture of
the window with FILE as its input.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

FORM_TITLE = "ZENK Coder  ver 1.0"
PROGRAM_TITLE = "zenk"  # zenk.exe's title: the progress window's and the error boxes'
SUMMARY_TITLE = "Information"


class Failure(Exception):
    pass


def wait_for(what, check, timeout=60.0):
    """Polls `check` until it returns something true, and returns that."""
    end = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


def xdotool(*arguments, check=True):
    done = subprocess.run(["xdotool", *arguments], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise Failure(f"xdotool {' '.join(arguments)}: {done.stderr.strip()}")
    return done.stdout.split()


def windows_titled(title):
    return xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)


def press(window, *keys):
    xdotool("windowactivate", "--sync", window)
    xdotool("key", "--clearmodifiers", *keys)


def press_until(window, key, what, check, tries=3):
    """Presses `key` until `check` holds: Wine now and then loses a key that
    comes while it activates a window. A key pressed again once the job has
    started goes to the disabled action button, which takes none."""
    for _ in range(tries):
        press(window, key)
        try:
            return wait_for(what, check, 5)
        except Failure:
            pass
    raise Failure(f"{what}: nothing happened after {tries} presses of {key}")


def focused_window(title, timeout=60):
    """The window titled `title` once it has appeared and taken the focus."""
    window = wait_for(f"the window {title!r}", lambda: windows_titled(title), timeout)[0]
    xdotool("windowactivate", "--sync", window)
    wait_for(f"the focus of {title!r}", lambda: xdotool("getwindowfocus", check=False) == [window], 10)
    # Wine takes the focus a moment after the window manager gives it;
    # nothing on the X side tells when.
    time.sleep(0.5)
    return window


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Session:
    def __init__(self, options, work):
        self.options = options
        self.work = work
        self.environment = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.display = None
        self.manager = None

    def start_display(self):
        read_end, write_end = os.pipe()
        self.display = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                                         "-nolisten", "tcp"], pass_fds=[write_end],
                                        stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.environment["DISPLAY"] = ":" + number
        os.environ["DISPLAY"] = ":" + number  # for xdotool
        self.manager = subprocess.Popen(["openbox"], env=self.environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def stop(self):
        # The prefix's wineserver goes with its last program.
        subprocess.run(["wineserver", "-k"], env=dict(self.environment, WINEPREFIX=self.options.prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for process in (self.manager, self.display):
            if process:
                process.terminate()
                process.wait()

    def wine(self, program, *arguments, **popen):
        return subprocess.Popen([self.options.wine_run, self.options.prefix, program, *arguments],
                                env=self.environment, cwd=self.work, **popen)

    def start_window(self, *arguments):
        zenk = self.wine(self.options.zenk, *arguments)
        wait_for("the window", lambda: windows_titled(FORM_TITLE) or zenk.poll() is not None, 120)
        if zenk.poll() is not None:
            raise Failure(f"zenk.exe ended at once with status {zenk.returncode}")
        return zenk, focused_window(FORM_TITLE)

    def close_window(self, zenk, form):
        press(form, "alt+F4")
        try:
            status = zenk.wait(30)
        except subprocess.TimeoutExpired:
            zenk.kill()
            raise Failure("zenk.exe did not end when its window was closed")
        if status != 0:
            raise Failure(f"zenk.exe ended with status {status}")

    def reference_pack(self, path):
        packed = subprocess.run([self.options.wine_run, self.options.prefix, self.options.cli, "-c", path],
                                env=self.environment, capture_output=True, check=True).stdout
        if self.options.linux_cli:
            linux = subprocess.run([self.options.linux_cli, "-c", path], capture_output=True, check=True).stdout
            if linux != packed:
                raise Failure("zenk-cli.exe and the Linux build pack differently")
        return packed

    def path(self, name):
        return os.path.join(self.work, name)

    def names(self):
        return sorted(os.listdir(self.work))


def read(path):
    with open(path, "rb") as file:
        return file.read()


def expect_no_box(session, seconds=1.5):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for title in (SUMMARY_TITLE, PROGRAM_TITLE):
            if windows_titled(title):
                raise Failure(f"a box titled {title!r} was shown")
        time.sleep(0.1)


def pack_and_unpack_by_command_line(session, plain):
    source = session.path("in.txt")
    with open(source, "wb") as file:
        file.write(plain)
    expected = session.reference_pack(source)

    zenk, form = session.start_window(windows_path(source))
    box = press_until(form, "Return", "the summary box", lambda: windows_titled(SUMMARY_TITLE))[0]
    packed = read(session.path("in.txt.zenk"))
    if packed != expected:
        raise Failure(f"zenk.exe packed {len(packed)} bytes, not the {len(expected)} of zenk-cli")
    press(box, "Return")
    wait_for("the summary box to close", lambda: not windows_titled(SUMMARY_TITLE))
    session.close_window(zenk, form)

    os.rename(source, session.path("original.txt"))
    zenk, form = session.start_window(windows_path(session.path("in.txt.zenk")))
    press_until(form, "Return", "the unpacked file", lambda: os.path.exists(source) and read(source) == plain)
    expect_no_box(session)
    session.close_window(zenk, form)
    print("window_drive: zenk.exe FILE packs to zenk-cli's bytes and FILE.zenk unpacks them, no box")


def choose_by_dialogs(session, plain):
    """The road of one compression as the form has it: the action button
    refuses an input not chosen in the open dialog, then the input from the
    open dialog (Ctrl+O), the output from the save dialog (Ctrl+S)."""
    source = session.path("chosen.txt")
    with open(source, "wb") as file:
        file.write(plain)
    expected = session.reference_pack(source)
    zenk, form = session.start_window()
    refusal = press_until(form, "Return", "the box \"Select file!!!\"", lambda: windows_titled(PROGRAM_TITLE))[0]
    press(refusal, "Return")
    wait_for("the refusal to close", lambda: not windows_titled(PROGRAM_TITLE))
    for keys, title, path in (("ctrl+o", "Open", source), ("ctrl+s", "Save", session.path("chosen out.zenk"))):
        press_until(form, keys, f"the {title} dialog", lambda: windows_titled(title))
        dialog = focused_window(title)
        # The save dialog starts with the suggested name: typed over.
        xdotool("key", "End", "shift+Home")
        xdotool("type", "--delay", "20", windows_path(path))
        press(dialog, "Return")
        wait_for(f"the {title} dialog to close", lambda: not windows_titled(title))
    press_until(form, "Return", "the summary box", lambda: windows_titled(SUMMARY_TITLE))
    if read(session.path("chosen out.zenk")) != expected:
        raise Failure("the file chosen in the dialogs was not packed to zenk-cli's bytes")
    press(windows_titled(SUMMARY_TITLE)[0], "Return")
    wait_for("the summary box to close", lambda: not windows_titled(SUMMARY_TITLE))
    session.close_window(zenk, form)
    print("window_drive: Select file!!! first, then the files chosen in the open and save dialogs packed")


def switch_mode_by_arrows(session, plain):
    """Tab reaches the mode group after the two fields, and the arrows move
    and select in it: Decompress on a plain file fails in an error box, and
    back in Compress the same file packs."""
    source = session.path("modes.txt")
    with open(source, "wb") as file:
        file.write(plain)
    zenk, form = session.start_window(windows_path(source))
    press(form, "Tab", "Tab", "Tab", "Down")
    error = press_until(form, "Return", "the error box", lambda: windows_titled(PROGRAM_TITLE))[0]
    if windows_titled(SUMMARY_TITLE) or os.path.exists(source + ".zenk"):
        raise Failure("Down in the mode group did not select Decompress")
    press(error, "Return")
    wait_for("the error box to close", lambda: not windows_titled(PROGRAM_TITLE))
    press(form, "Up")
    box = press_until(form, "Return", "the summary box", lambda: windows_titled(SUMMARY_TITLE))[0]
    press(box, "Return")
    wait_for("the summary box to close", lambda: not windows_titled(SUMMARY_TITLE))
    if not os.path.exists(source + ".zenk"):
        raise Failure("Up in the mode group did not select Compress")
    session.close_window(zenk, form)
    print("window_drive: the arrows select the mode; a plain file fails to decompress in an error box")


def drop(session, plain):
    dropped = session.path("dropped.zenk")
    shutil.copyfile(session.path("in.txt.zenk"), dropped)
    zenk, form = session.start_window()
    helper = subprocess.run([session.options.wine_run, session.options.prefix, session.options.helper, "drop",
                             FORM_TITLE, windows_path(dropped)], env=session.environment, capture_output=True,
                            text=True)
    if helper.returncode != 0:
        raise Failure(f"the drop failed: {helper.stderr.strip()}")
    # Without the drop, Return would refuse an empty input with "Select file!!!".
    result = session.path("dropped")
    press_until(form, "Return", "the dropped file unpacked", lambda: os.path.exists(result) and read(result) == plain)
    expect_no_box(session)
    session.close_window(zenk, form)
    print("window_drive: a dropped .zenk file is unpacked beside itself")


def start_long_job(session, pipe):
    """zenk.exe packing what a helper feeds slowly through \\\\.\\pipe\\PIPE into
    long.zenk, with its progress window shown: the feeder and the window."""
    feeder = session.wine(session.options.helper, "feed", pipe, stdout=subprocess.PIPE, text=True)
    if feeder.stdout.readline().strip() != "ready":
        raise Failure("the pipe's feeder did not start")
    zenk, form = session.start_window("\\\\.\\pipe\\" + pipe)
    # Tab from the action button to the input, then the output field, whose
    # text a Tab selects, typed over.
    press(form, "Tab", "Tab")
    xdotool("type", "--delay", "20", windows_path(session.path("long.zenk")))
    press(form, "Return")
    progress = wait_for("the progress window", lambda: windows_titled(PROGRAM_TITLE), 30)[0]
    if not any(name.endswith(".tmp") for name in os.listdir(session.work)):
        raise Failure("no temporary file while the job runs")
    return feeder, zenk, form, progress


def wait_for_feeder(feeder, what):
    # The job ends at its next piece and closes the pipe: the feeder ends.
    try:
        feeder.wait(30)
    except subprocess.TimeoutExpired:
        feeder.kill()
        raise Failure(f"the job did not stop on {what}")


def cancel_long_job(session):
    before = session.names()
    feeder, zenk, form, progress = start_long_job(session, "zenk-window-cancel")
    press(progress, "Escape")
    wait_for_feeder(feeder, "Escape")
    wait_for("the temporary file to go", lambda: session.names() == before, 10)
    expect_no_box(session)
    session.close_window(zenk, form)
    if session.names() != before:
        raise Failure(f"files left behind: {sorted(set(session.names()) - set(before))}")

    # Closing the window during a job cancels it, and the program ends once
    # the job has.
    feeder, zenk, form, progress = start_long_job(session, "zenk-window-close")
    session.close_window(zenk, form)
    wait_for_feeder(feeder, "the window's close")
    if session.names() != before:
        raise Failure(f"files left behind after a close: {sorted(set(session.names()) - set(before))}")
    print("window_drive: a long job shows its progress; Escape there, or closing the window, leaves no output "
          "and no temporary file")


def screenshot(session, out, plain):
    source = session.path("report.txt")
    with open(source, "wb") as file:
        file.write(plain)
    zenk, form = session.start_window(windows_path(source))
    # With the frame the window manager drew around it, caption and all.
    subprocess.run(["import", "-frame", "-window", form, out], check=True, timeout=30)
    session.close_window(zenk, form)
    print(f"window_drive: wrote {out}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--zenk", required=True)
    parser.add_argument("--cli")
    parser.add_argument("--helper")
    parser.add_argument("--linux-cli")
    parser.add_argument("--screenshot", metavar="OUT.png")
    options = parser.parse_args()
    for name in ("wine_run", "prefix", "zenk", "cli", "helper"):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    if options.linux_cli and not os.access(options.linux_cli, os.X_OK):
        options.linux_cli = None

    # Text that packs, some of it twice, in 64 KiB.
    words = [b"ZENK", b"Coder", b"packs", b"files", b"into", b"flag", b"bytes", b"and", b"code", b"words", b"\n"]
    plain = b" ".join(words[(k * k + k // 7) % len(words)] for k in range(12000))[:65536]

    work = tempfile.mkdtemp(prefix="zenk-window-")
    session = Session(options, work)
    try:
        session.start_display()
        if options.screenshot:
            screenshot(session, os.path.abspath(options.screenshot), plain)
            return 0
        pack_and_unpack_by_command_line(session, plain)
        choose_by_dialogs(session, plain)
        switch_mode_by_arrows(session, plain)
        drop(session, plain)
        cancel_long_job(session)
        return 0
    except Failure as failure:
        print(f"window_drive: {failure}", file=sys.stderr)
        # What the screen showed, for the one who reads the failure.
        picture = os.path.join(tempfile.gettempdir(), "zenk-window-failure.png")
        if subprocess.run(["import", "-window", "root", picture], timeout=30).returncode == 0:
            print(f"window_drive: the screen then: {picture}; files: {session.names()}", file=sys.stderr)
        return 1
    finally:
        session.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
