"""python -m zenk: a small command line, as python -m gzip is.

Packs each FILE into FILE.zenk, or with -d unpacks FILE.zenk into FILE,
keeping the input; without FILE, or with -, from standard input to standard
output. -c writes standard output; --best packs smaller. An output file is
written beside its target under a temporary name and put in place only once
complete, as zenk-cli does: a failure or Ctrl+C leaves nothing behind.
"""
import argparse
import itertools
import os
import shutil
import sys

import zenk

SUFFIX = ".zenk"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m zenk", description=__doc__.splitlines()[0])
    parser.add_argument("-d", "--decompress", action="store_true", help="unpack")
    parser.add_argument("-c", "--stdout", action="store_true", help="write to standard output")
    parser.add_argument("--best", action="store_true", help="pack smaller, at a few MB/s")
    parser.add_argument("files", nargs="*", metavar="FILE")
    arguments = parser.parse_args(argv)
    status = 0
    for name in arguments.files or ["-"]:
        try:
            status = max(status, _convert(name, arguments))
        except (OSError, zenk.Error) as error:
            print(f"python -m zenk: {name}: {error}", file=sys.stderr)
            status = 1
    return status


def _convert(name, arguments):
    to_stdout = arguments.stdout or name == "-"
    if arguments.decompress:
        if not to_stdout and not name.endswith(SUFFIX):
            print(f"python -m zenk: {name}: unknown suffix -- ignored", file=sys.stderr)
            return 2
        target = None if to_stdout else name[:-len(SUFFIX)]
    else:
        target = None if to_stdout else name + SUFFIX
    if target is not None and os.path.lexists(target):
        raise FileExistsError(f"{target} already exists")
    if arguments.decompress:
        source = zenk.open(sys.stdin.buffer if name == "-" else name, "rb")
    else:
        source = sys.stdin.buffer if name == "-" else open(name, "rb")
    with source:
        if target is None:
            _copy(source, sys.stdout.buffer, arguments)
        else:
            _write_beside(target, lambda out: _copy(source, out, arguments))
    return 0


def _copy(source, out, arguments):
    if arguments.decompress:
        shutil.copyfileobj(source, out)
    else:
        with zenk.open(out, "wb", best=arguments.best) as packed:
            shutil.copyfileobj(source, packed)
    out.flush()


def _write_beside(target, write):
    """Runs write(file) on a new file ".NAME.N.tmp" beside target, then puts
    it in place; on any failure, KeyboardInterrupt included, removes it."""
    folder, base = os.path.split(target)
    for attempt in itertools.count():
        temporary = os.path.join(folder, f".{base}.{os.getpid()}-{attempt}.tmp")
        try:
            flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
            descriptor = os.open(temporary, flags, 0o666)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(descriptor, "wb") as out:
            write(out)
            os.fsync(out.fileno())
        _put_in_place(temporary, target)
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def _put_in_place(temporary, target):
    # A link never replaces a file that appeared at the target meanwhile;
    # where the file system has no links, os.replace puts the file in place.
    try:
        os.link(temporary, target)
    except FileExistsError:
        raise FileExistsError(f"{target} already exists") from None
    except OSError:
        os.replace(temporary, target)
        return
    os.remove(temporary)


if __name__ == "__main__":
    sys.exit(main())
