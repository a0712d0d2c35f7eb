"""Proves that the module zenk packs the codec's exact bytes, unpacks them,
raises zenk.Error for streams outside the format, and reads and writes
packed files through zenk.open."""
import contextlib
import copy
import csv
import gzip
import io
import json
import lzma
import os
import pickle
import random
import resource
import shutil
import signal
import sys
import tarfile
import tempfile
import threading
import unittest
import zipfile

import zenk

EXAMPLES = [
    (b"", "FF 01 00"),
    (b"a", "FF 01 80 61 00"),
    (b"aaaa", "00 40 80 61 80 FF 00"),
    (b"abcabcabc", "40 28 E0 61 62 63 E0 3F 00"),
    (b"abcdefghij" * 3, "8C 09 FF 61 62 63 64 65 66 67 68 C0 69 6A FF 80 00 80 00"),
]


THREAD_RANGE = "threads must be from 0 (every core) to 64"


def sample(size, seed=1):
    words = [b"the ", b"packed ", b"stream ", b"of ", b"ZENK ", b"data\n"]
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) if rng.random() < 0.9 else bytes([rng.randrange(256)])
    return bytes(out[:size])


class Whole(unittest.TestCase):
    def test_format_examples(self):
        for plain, packed in EXAMPLES:
            with self.subTest(plain=plain):
                self.assertEqual(zenk.compress(plain), bytes.fromhex(packed))
                self.assertEqual(zenk.compress(bytearray(plain), threads=3), bytes.fromhex(packed))
                self.assertEqual(zenk.decompress(memoryview(bytes.fromhex(packed))), plain)

    def test_best_is_never_longer_and_round_trips(self):
        data = sample(50000)
        best = zenk.compress(data, best=True)
        self.assertLessEqual(len(best), len(zenk.compress(data)))
        self.assertEqual(zenk.decompress(best), data)

    def test_streams_outside_the_format_raise_error(self):
        packed = zenk.compress(sample(2000))
        for cut in (0, 1, 2, len(packed) // 2, len(packed) - 2):
            with self.subTest(cut=cut):
                with self.assertRaises(zenk.Error) as caught:
                    zenk.decompress(packed[:cut])
                self.assertIsInstance(caught.exception, ValueError)
                self.assertIn("Packed data ends before", str(caught.exception))
        with self.assertRaises(TypeError):
            zenk.compress("text is not bytes")
        with self.assertRaises(ValueError) as caught:
            zenk.compress(b"x", threads=-1)
        self.assertEqual(str(caught.exception), THREAD_RANGE)

    def test_joined_streams_padding_and_a_tail(self):
        a, b = zenk.compress(b"a" * 1000), zenk.compress(sample(3000))
        plain = b"a" * 1000 + sample(3000)
        self.assertEqual(zenk.decompress(a + b), plain)
        self.assertEqual(zenk.decompress(a + b + b"\0" * 4), plain)
        self.assertEqual(zenk.decompress(bytes.fromhex("FF 01 80 61")), b"a")  # no trailing byte
        for tail in (b"\x13\x37", b[:-2], b"\0\0\1"):
            with self.subTest(tail=tail[:4]), self.assertRaises(zenk.Error) as caught:
                zenk.decompress(a + tail)
            self.assertIn(f"at offset {len(a)} ", str(caught.exception))
        self.assertEqual(zenk.open(io.BytesIO(a + b"\0" * 4)).read(), b"a" * 1000)
        with self.assertRaises(zenk.Error) as caught:
            zenk.open(io.BytesIO(a + b + b[:-2])).read()
        self.assertIn(f"at offset {len(a + b)} ", str(caught.exception))
        # None of a cut later stream's bytes comes out before the error.
        reader = zenk.open(io.BytesIO(a + b[:-2]))
        self.assertEqual(reader.read(1000), b"a" * 1000)
        with self.assertRaises(zenk.Error):
            reader.read(1)

    def test_every_reader_reads_as_gzip_does(self):
        # The same joined, padded and cut inputs through zenk and gzip give
        # the same class of result: the same bytes, or an error.
        def outcome(module, data):
            try:
                return module.decompress(data)
            except (EOFError, OSError, ValueError):
                return "error"

        one, two = b"first " * 300, sample(5000)
        for module in (zenk, gzip):
            with self.subTest(module=module.__name__):
                a, b = module.compress(one), module.compress(two)
                cases = {"joined": (a + b, one + two), "padded": (a + b"\0" * 7, one),
                         "joined and padded": (a + b + b"\0" * 2, one + two),
                         "cut second": (a + b[:len(b) // 2], "error"),
                         "cut first": (a[:len(a) // 2], "error"),
                         "junk after": (a + b"\x01\x02junk", "error")}
                for name, (data, expected) in cases.items():
                    self.assertEqual(outcome(module, data), expected, name)
                    if expected != "error":
                        self.assertEqual(module.open(io.BytesIO(data)).read(), expected, name)


    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                         "needs root to become a user at its process limit")
    def test_best_runs_on_the_threads_it_gets(self):
        # A user at its process limit gets no further thread: the same bytes.
        plain = sample(3 << 19, seed=5)
        expected = zenk.compress(plain, best=True, threads=1)
        pid = os.fork()
        if pid == 0:
            code = 2
            try:
                os.setgid(65534)
                os.setuid(65534)
                resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
                code = 0 if zenk.compress(plain, best=True, threads=8) == expected else 1
            finally:
                os._exit(code)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)


class Pieces(unittest.TestCase):
    def test_compressor_and_decompressor_in_pieces(self):
        data = sample(100000, seed=2)
        for best in (False, True):
            with self.subTest(best=best):
                compressor = zenk.Compressor(best=best)
                packed = b"".join(compressor.compress(data[i:i + 777])
                                  for i in range(0, len(data), 777)) + compressor.flush()
                self.assertEqual(packed, zenk.compress(data, best=best))
                decompressor = zenk.Decompressor()
                plain = b"".join(decompressor.decompress(packed[i:i + 333])
                                 for i in range(0, len(packed), 333))
                # The end is met with the last byte, as lzma's decompressor meets it.
                self.assertTrue(decompressor.eof)
                self.assertEqual(plain, data)
                self.assertEqual(decompressor.flush(), b"")

    def test_stream_objects_refuse_pickling_and_copying(self):
        for make in (zenk.Compressor, zenk.Decompressor):
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                with self.subTest(type=make.__name__, protocol=protocol), self.assertRaises(TypeError):
                    pickle.dumps(make(), protocol)
            with self.subTest(type=make.__name__, copy=True), self.assertRaises(TypeError):
                copy.copy(make())

    def test_thread_counts_are_checked_alike_everywhere(self):
        def opened(make):
            return lambda threads: make(threads).close()

        takers = {
            "compress": lambda threads: zenk.compress(b"x", threads=threads),
            "Compressor": lambda threads: zenk.Compressor(threads=threads),
            "Compressor best": lambda threads: zenk.Compressor(best=True, threads=threads),
            "open": opened(lambda threads: zenk.open(io.BytesIO(), "wb", threads=threads)),
            "ZenkFile": opened(lambda threads: zenk.ZenkFile(fileobj=io.BytesIO(), mode="ab",
                                                             threads=threads)),
        }
        refused = [(True, TypeError), (False, TypeError), (1.5, TypeError), ("2", TypeError),
                   (None, TypeError), (-1, ValueError), (65, ValueError), (1000, ValueError),
                   (2**31, ValueError), (-2**63 - 1, ValueError)]
        for name, take in takers.items():
            for threads, error in refused:
                with self.subTest(name=name, threads=threads), self.assertRaises(error) as caught:
                    take(threads)
                if error is ValueError:
                    self.assertEqual(str(caught.exception), THREAD_RANGE)
            for threads in (0, 1, 64):
                take(threads)
        # Reading packs nothing; the type is checked all the same.
        with self.assertRaises(TypeError):
            zenk.open(io.BytesIO(zenk.compress(b"")), "rb", threads=True)

    def test_decompressor_cut_short_raises_on_flush(self):
        decompressor = zenk.Decompressor()
        decompressor.decompress(zenk.compress(sample(5000))[:-2])
        self.assertFalse(decompressor.eof)
        with self.assertRaises(zenk.Error):
            decompressor.flush()


class InFolder(unittest.TestCase):
    """A test in a temporary folder of its own, with self.path a file there."""
    file_name = "data.zenk"

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, self.file_name)

    def tearDown(self):
        self.folder.cleanup()


class Files(InFolder):
    def test_write_then_read(self):
        data = sample(300000, seed=3)
        with zenk.open(self.path, "wb") as out:
            for i in range(0, len(data), 10000):
                out.write(data[i:i + 10000])
        with open(self.path, "rb") as packed:
            self.assertEqual(packed.read(), zenk.compress(data))
        with zenk.open(self.path, "rb") as plain:
            self.assertEqual(plain.read(5), data[:5])
            self.assertEqual(plain.readline(), data[5:data.index(b"\n", 5) + 1])
            self.assertEqual(plain.read(), data[data.index(b"\n", 5) + 1:])
        with zenk.open(self.path) as plain:
            self.assertEqual(b"".join(iter(lambda: plain.read1(4096), b"")), data)

    def test_text_mode_and_file_objects(self):
        with zenk.open(self.path, "wt", encoding="utf-8", best=True) as out:
            out.write("line one\nline two ÄÖ\n")
        with zenk.open(self.path, "rt", encoding="utf-8") as text:
            self.assertEqual(text.readlines(), ["line one\n", "line two ÄÖ\n"])
        buffer = io.BytesIO()
        with zenk.open(buffer, "wb") as out:
            out.write(b"abcabcabc")
            self.assertFalse(buffer.closed)
        self.assertEqual(buffer.getvalue(), bytes.fromhex("40 28 E0 61 62 63 E0 3F 00"))

    def test_cut_file_and_bad_modes(self):
        with open(self.path, "wb") as packed:
            packed.write(zenk.compress(sample(20000))[:-3])
        with zenk.open(self.path, "rb") as plain:
            with self.assertRaises(zenk.Error):
                plain.read()
        with self.assertRaises(FileExistsError):
            zenk.open(self.path, "xb")
        for mode in ("rb+", "rw", "rtb", "wbt"):
            with self.subTest(mode=mode), self.assertRaises(ValueError):
                zenk.open(self.path, mode)
        with zenk.open(self.path, "rb") as plain, self.assertRaises(io.UnsupportedOperation):
            plain.write(b"x")


def read_file(path):
    with open(path, "rb") as file:
        return file.read()


def drive(decompressor, data, piece, max_length):
    """Feeds data in pieces to an lzma-style decompressor, as a reader does:
    new input only while needs_input, until eof. Returns the plain bytes, the
    unused data and whether every call kept to max_length."""
    plain, kept, at = [], True, 0
    while not decompressor.eof:
        if decompressor.needs_input:
            if at >= len(data):
                break
            chunk, at = data[at:at + piece], at + piece
        else:
            chunk = b""
        got = decompressor.decompress(chunk, max_length)
        kept = kept and (max_length < 0 or len(got) <= max_length)
        plain.append(got)
    return b"".join(plain), decompressor.unused_data + data[at:], kept


def feed_ahead(decompressor, data, pieces, max_length):
    """Hands data over in `pieces` parts without waiting for needs_input,
    then takes the rest by empty calls, until eof. Returns the plain bytes
    and the unused data."""
    plain, size, at = [], -(-len(data) // pieces), 0
    while at < len(data) and not decompressor.eof:
        plain.append(decompressor.decompress(data[at:at + size], max_length))
        at += size
    while not decompressor.eof:
        plain.append(decompressor.decompress(b"", max_length))
    return b"".join(plain), decompressor.unused_data + data[at:]


class LzmaProtocol(unittest.TestCase):
    def test_input_given_ahead_is_read_through_as_lzma_reads_it(self):
        # The kept input is advanced through, and new input goes after it.
        data = sample(300000, seed=6)
        extra = b"bytes after the stream"
        for pieces, max_length in ((1, 65536), (1, 1000), (3, 1000), (7, 4096)):
            with self.subTest(pieces=pieces, max_length=max_length):
                expected = feed_ahead(lzma.LZMADecompressor(), lzma.compress(data) + extra, pieces,
                                      max_length)
                self.assertEqual(expected, (data, extra))
                ours = feed_ahead(zenk.Decompressor(), zenk.compress(data) + extra, pieces, max_length)
                self.assertEqual(ours, expected)

    def test_decompressor_follows_lzma(self):
        data = sample(70000, seed=4)
        extra = b"bytes after the stream"
        for piece in (1, 100, 1 << 20):
            for max_length in (-1, 1, 1000, 1 << 20):
                with self.subTest(piece=piece, max_length=max_length):
                    if piece == 1 and max_length == 1:
                        continue  # a call per byte each way: slow, and shown by the others
                    expected = drive(lzma.LZMADecompressor(), lzma.compress(data) + extra, piece,
                                     max_length)
                    self.assertEqual(expected, (data, extra, True))
                    ours = drive(zenk.Decompressor(), zenk.compress(data) + extra, piece, max_length)
                    self.assertEqual(ours, expected)

    def test_eof_unused_data_and_needs_input(self):
        decompressor = zenk.Decompressor()
        self.assertTrue(decompressor.needs_input)
        self.assertEqual(decompressor.decompress(zenk.compress(b"abc")), b"abc")
        self.assertTrue(decompressor.eof)  # no flush and no byte after the end needed
        self.assertFalse(decompressor.needs_input)
        with self.assertRaises(EOFError):
            decompressor.decompress(b"more")
        decompressor = zenk.Decompressor()
        self.assertEqual(decompressor.decompress(zenk.compress(b"x" * 100) + b"tail", 10), b"x" * 10)
        self.assertFalse(decompressor.eof)
        self.assertFalse(decompressor.needs_input)
        self.assertEqual(decompressor.unused_data, b"")
        self.assertEqual(decompressor.decompress(b"", -1), b"x" * 90)
        self.assertEqual((decompressor.eof, decompressor.unused_data), (True, b"tail"))

    def test_cut_short_is_an_eof_error(self):
        packed = zenk.compress(sample(3000))
        with self.assertRaises(zenk.TruncatedError) as caught:
            zenk.decompress(packed[:-2])
        self.assertIsInstance(caught.exception, EOFError)
        self.assertIsInstance(caught.exception, zenk.Error)
        self.assertIsInstance(caught.exception, ValueError)
        decompressor = zenk.Decompressor()
        decompressor.decompress(packed[:-2])
        with self.assertRaises(EOFError):
            decompressor.flush()
        # Complete, but a match in its last bytes reaches before the start: no EOFError.
        before_start = bytes.fromhex("00 41 C0 61 62 80 FF 00")
        with self.assertRaises(zenk.Error) as caught:
            zenk.decompress(before_start)
        self.assertNotIsInstance(caught.exception, EOFError)
        self.assertIn("before the start", str(caught.exception))

    def test_options_are_keywords(self):
        # compress(data, 1) would read as best=True, where gzip.compress(data, 1) is the fastest.
        with self.assertRaises(TypeError):
            zenk.compress(b"data", 1)
        with self.assertRaises(TypeError):
            zenk.Compressor(True)
        self.assertEqual(zenk.compress(memoryview(b"aaaa"), best=True), bytes.fromhex("00 40 80 61 80 FF 00"))


@contextlib.contextmanager
def interrupted_after(seconds):
    """Raises KeyboardInterrupt in the main thread once `seconds` have
    passed, as Ctrl+C does."""
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, seconds)
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def run_threads(count, work):
    """Runs work(index) on `count` threads at once; raises the first error
    one of them met."""
    errors = []
    start = threading.Barrier(count)

    def run(index):
        try:
            start.wait()
            work(index)
        except BaseException as error:  # noqa: B036 (handed to the test's thread)
            errors.append(error)

    threads = [threading.Thread(target=run, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


def blocks(data, size):
    return sorted(data[at:at + size] for at in range(0, len(data), size))


class Faults(InFolder):
    file_name = "keep.zenk"

    def test_arguments_are_checked_before_the_file_is_touched(self):
        with open(self.path, "wb") as kept:
            kept.write(b"precious")
        for threads, error in ((-1, ValueError), ("x", TypeError), (1.5, TypeError)):
            for mode in ("wb", "ab"):
                with self.subTest(threads=threads, mode=mode), self.assertRaises(error):
                    zenk.open(self.path, mode, threads=threads)
        with open(self.path, "rb") as kept:
            self.assertEqual(kept.read(), b"precious")
        fresh = os.path.join(self.folder.name, "new.zenk")
        with self.assertRaises(ValueError):
            zenk.open(fresh, "xb", threads=-1)
        self.assertFalse(os.path.exists(fresh))

    def test_a_non_blocking_file_with_nothing_yet_is_no_end(self):
        packed = zenk.compress(b"plain bytes")

        class Later(io.RawIOBase):
            def __init__(self):
                self.calls = 0

            def readable(self):
                return True

            def readinto(self, buffer):
                self.calls += 1
                if self.calls == 1:
                    return None  # nothing yet, as a non-blocking pipe says
                chunk = packed if self.calls == 2 else b""
                buffer[:len(chunk)] = chunk
                return len(chunk)

        with zenk.open(Later(), "rb") as plain:
            self.assertIsNone(plain.read(100))
            self.assertEqual(plain.read(), b"plain bytes")

    def test_ctrl_c_stops_a_long_call_inside_it(self):
        data = os.urandom(96 << 20)  # seconds of packing
        events = []

        def watch(frame, event, arg):
            if event in ("c_return", "c_exception") and arg is zenk.compress:
                events.append(event)

        with interrupted_after(0.2):
            sys.setprofile(watch)
            try:
                with self.assertRaises(KeyboardInterrupt):
                    zenk.compress(data, threads=1)
            finally:
                sys.setprofile(None)
        # Raised from within the call, not once it had returned.
        self.assertEqual(events, ["c_exception"])

    def test_a_write_cut_short_closes_without_a_new_error(self):
        data = os.urandom(96 << 20)  # seconds of packing
        with self.assertRaises(KeyboardInterrupt) as caught, interrupted_after(0.2):
            with zenk.open(self.path, "wb", threads=1) as packed:
                packed.write(data)
        self.assertIsNone(caught.exception.__context__)
        self.assertTrue(packed.closed)

        class Failing(io.BytesIO):
            def write(self, data):
                raise OSError(28, "No space left on device")

        with self.assertRaises(OSError) as caught:
            with zenk.open(Failing(), "wb") as packed:
                packed.write(sample(1 << 20))
        self.assertEqual(caught.exception.errno, 28)
        self.assertIsNone(caught.exception.__context__)
        self.assertTrue(packed.closed)
        with self.assertRaises(ValueError):
            packed.write(b"more")

    def test_calls_from_several_threads_take_turns(self):
        # Each thread writes blocks of its own; each write is whole in the stream.
        size = 64 << 10
        written = [[random.Random(index * 100 + k).randbytes(size) for k in range(8)]
                   for index in range(8)]
        expected = blocks(b"".join(b"".join(own) for own in written), size)
        with zenk.open(self.path, "wb", threads=2) as packed:
            run_threads(8, lambda index: [packed.write(block) for block in written[index]])
        self.assertEqual(blocks(zenk.decompress(read_file(self.path)), size), expected)
        # A Compressor alone; with best=True every byte comes from flush().
        compressor = zenk.Compressor(best=True, threads=2)
        small = [[block[:8 << 10] for block in own[:2]] for own in written]
        run_threads(8, lambda index: [self.assertEqual(compressor.compress(block), b"")
                                      for block in small[index]])
        self.assertEqual(blocks(zenk.decompress(compressor.flush()), 8 << 10),
                         blocks(b"".join(b"".join(own) for own in small), 8 << 10))
        # A Decompressor given the whole stream, read by every thread in small pieces.
        plain = sample(1 << 20, seed=7)
        decompressor = zenk.Decompressor()
        got = [len(decompressor.decompress(zenk.compress(plain), 1))]

        def read_on(index):
            while True:
                try:
                    got.append(len(decompressor.decompress(b"", 4096)))
                except EOFError:
                    return

        run_threads(8, read_on)
        self.assertEqual((sum(got), decompressor.eof), (len(plain), True))
        with zenk.open(self.path, "rb") as packed:
            pieces = []
            run_threads(8, lambda index: pieces.extend(iter(lambda: packed.read(5000), b"")))
        self.assertEqual(sum(map(len, pieces)), 64 * size)


class StdlibClients(InFolder):
    def test_tarfile_every_mode(self):
        members = {"a.txt": sample(40000, 1), "dir/b.bin": os.urandom(3000), "empty": b""}
        for write_mode, read_mode in (("w:", "r:"), ("w|", "r|"), ("w:", "r|"), ("w|", "r:")):
            with self.subTest(write=write_mode, read=read_mode):
                with zenk.open(self.path, "wb") as packed, \
                        tarfile.open(fileobj=packed, mode=write_mode) as archive:
                    for name, data in members.items():
                        info = tarfile.TarInfo(name)
                        info.size = len(data)
                        archive.addfile(info, io.BytesIO(data))
                with zenk.open(self.path, "rb") as packed, \
                        tarfile.open(fileobj=packed, mode=read_mode) as archive:
                    got = {member.name: archive.extractfile(member).read()
                           for member in archive if member.isfile()}
                self.assertEqual(got, members)

    def test_zipfile_inside_a_packed_file(self):
        stored = io.BytesIO()
        with zipfile.ZipFile(stored, "w") as archive:
            archive.writestr("inner.txt", sample(20000, 2))
            archive.writestr("second.txt", b"second")
        with zenk.open(self.path, "wb") as packed:
            packed.write(stored.getvalue())
        with zenk.open(self.path, "rb") as packed, zipfile.ZipFile(packed) as archive:
            self.assertEqual(archive.namelist(), ["inner.txt", "second.txt"])
            self.assertEqual(archive.read("inner.txt"), sample(20000, 2))

    def test_text_csv_json_and_copyfileobj(self):
        rows = [["name", "size"], ["ÄÖ", "12"], ["quote \"x\"", "3"]]
        with zenk.open(self.path, "wt", encoding="utf-8", newline="") as text:
            csv.writer(text).writerows(rows)
        with zenk.open(self.path, "rt", encoding="utf-8", newline="") as text:
            self.assertEqual(list(csv.reader(text)), rows)
        document = {"mods": [1, 2, 3], "name": "ZENK"}
        with zenk.open(self.path, "wt", encoding="utf-8") as text:
            json.dump(document, text)
        with zenk.open(self.path, "rt", encoding="utf-8") as text:
            self.assertEqual(json.load(text), document)
        data = sample(200000, 3)
        with zenk.open(self.path, "wb") as packed:
            shutil.copyfileobj(io.BytesIO(data), packed)
        copy = io.BytesIO()
        with zenk.open(self.path, "rb") as packed:
            shutil.copyfileobj(packed, copy)
        self.assertEqual(copy.getvalue(), data)
        with zenk.open(self.path, "rb") as packed:
            self.assertEqual(b"".join(packed), data)  # by lines

    def test_seek_and_tell_as_gzip_answers(self):
        data = sample(150000, 5)
        with open(self.path, "wb") as out:
            out.write(zenk.compress(data))
        steps = [("read", 10), ("tell",), ("seek", 5000, 0), ("read", 7), ("seek", -3000, 1),
                 ("tell",), ("read", 100), ("seek", 0, 2), ("tell",), ("read", 5), ("seek", 100, 0),
                 ("read", 3), ("seek", 149990, 0), ("read", 100), ("seek", 200000, 0), ("read", 1)]
        with gzip.GzipFile(fileobj=io.BytesIO(gzip.compress(data)), mode="rb") as expected, \
                zenk.open(self.path, "rb") as ours:
            self.assertTrue(ours.seekable())
            for step in steps:
                with self.subTest(step=step):
                    self.assertEqual(getattr(ours, step[0])(*step[1:]),
                                     getattr(expected, step[0])(*step[1:]))
        with zenk.open(self.path, "wb") as out, gzip.GzipFile(fileobj=io.BytesIO(), mode="wb") as gz:
            for handle in (out, gz):
                handle.write(b"abc")
                self.assertEqual(handle.seek(10), 10)
                self.assertEqual(handle.tell(), 10)
                with self.assertRaises(OSError):
                    handle.seek(2)
                with self.assertRaises(ValueError):
                    handle.seek(0, io.SEEK_END)
        self.assertEqual(zenk.decompress(read_file(self.path)), b"abc" + bytes(7))

    def test_attributes_as_gzip_has_them(self):
        with zenk.open(self.path, "wb") as out:
            self.assertEqual((out.mode, out.name), ("wb", self.path))
            self.assertEqual(out.fileno(), out._fileobj.fileno())
            out.write(b"one\n")
        with zenk.open(self.path, "ab") as out:  # a second stream
            out.write(b"two\n")
        with zenk.open(self.path, "rb") as plain:
            self.assertEqual((plain.mode, plain.name, plain.closed), ("rb", self.path, False))
            self.assertEqual(plain.peek(1)[:1], b"o")
            self.assertEqual(list(plain), [b"one\n", b"two\n"])
        self.assertTrue(plain.closed)
        # Every reader of a whole input reads both.
        self.assertEqual(zenk.decompress(read_file(self.path)), b"one\ntwo\n")
        with zenk.open(io.BytesIO(), "wb") as nameless:
            self.assertEqual(nameless.name, "")
        buffer = bytearray(3)
        with zenk.open(self.path, "rb") as plain:
            self.assertEqual(plain.readinto(buffer), 3)
        self.assertEqual(buffer, b"one")


class Package(unittest.TestCase):
    def test_metadata_and_documentation(self):
        import importlib.metadata
        self.assertEqual(importlib.metadata.version("zenk"), zenk.__version__)
        for name in zenk.__all__:
            item = getattr(zenk, name)
            self.assertTrue(item.__doc__, name)
            for member, value in vars(item).items() if isinstance(item, type) else ():
                if not member.startswith("_") and (callable(value) or isinstance(value, property)):
                    self.assertTrue(getattr(item, member).__doc__, f"{name}.{member}")

    def test_stub_types_open_as_gzip_open(self):
        """A mode held as a plain str types as it does with gzip.open."""
        import importlib.util
        import subprocess
        if importlib.util.find_spec("mypy") is None:
            self.skipTest("mypy is not installed")
        package = os.path.dirname(os.path.dirname(zenk.__file__))
        with tempfile.TemporaryDirectory() as folder:
            user = os.path.join(folder, "user.py")
            with open(user, "w") as out:
                out.write("import gzip, io, zenk\n"
                          "def read(path: str, mode: str) -> None:\n"
                          "    with gzip.open(path, mode) as a, zenk.open(path, mode) as b:\n"
                          "        a.read(); b.read()\n"
                          "binary: zenk.ZenkFile = zenk.open('x', 'rb')\n"
                          "text: io.TextIOWrapper = zenk.open('x', 'rt')\n")
            ran = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--strict", user],
                                 capture_output=True, text=True, env=dict(os.environ, MYPYPATH=package), cwd=folder)
            self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)

    def test_command_line(self):
        import subprocess
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "notes.txt")
            with open(path, "wb") as out:
                out.write(sample(30000))
            run = [sys.executable, "-m", "zenk"]
            subprocess.run(run + [path], check=True)
            self.assertEqual(read_file(path + ".zenk"), zenk.compress(sample(30000)))
            plain = subprocess.run(run + ["-dc", path + ".zenk"], check=True, capture_output=True).stdout
            self.assertEqual(plain, sample(30000))
            piped = subprocess.run(run, input=b"abc", check=True, capture_output=True).stdout
            self.assertEqual(piped, zenk.compress(b"abc"))
            os.remove(path)
            subprocess.run(run + ["-d", path + ".zenk"], check=True)
            self.assertEqual(read_file(path), sample(30000))

    def test_command_line_leaves_nothing_on_failure(self):
        import subprocess
        with tempfile.TemporaryDirectory() as folder:
            cut = os.path.join(folder, "cut.zenk")
            with open(cut, "wb") as out:
                out.write(zenk.compress(os.urandom(1 << 20))[:-5000])
            kept = os.path.join(folder, "kept")
            with open(kept, "wb") as out:
                out.write(b"precious")
            with open(kept + ".zenk", "wb") as out:
                out.write(zenk.compress(b"other"))
            for args in (["-d", cut], ["-d", kept + ".zenk"]):
                with self.subTest(args=args):
                    ran = subprocess.run([sys.executable, "-m", "zenk"] + args, capture_output=True)
                    self.assertEqual(ran.returncode, 1, ran.stderr)
                    self.assertEqual(sorted(os.listdir(folder)), ["cut.zenk", "kept", "kept.zenk"])
                    self.assertEqual(read_file(kept), b"precious")


if __name__ == "__main__":
    unittest.main()
