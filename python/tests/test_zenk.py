"""Proves that the module zenk packs the codec's exact bytes, unpacks them,
raises zenk.Error for streams outside the format, and reads and writes
packed files through zenk.open."""
import io
import os
import random
import resource
import tempfile
import unittest

import zenk

EXAMPLES = [
    (b"", "FF 01 00"),
    (b"a", "FF 01 80 61 00"),
    (b"aaaa", "00 40 80 61 80 FF 00"),
    (b"abcabcabc", "40 28 E0 61 62 63 E0 3F 00"),
    (b"abcdefghij" * 3, "8C 09 FF 61 62 63 64 65 66 67 68 C0 69 6A FF 80 00 80 00"),
]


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
        for cut in (0, 1, 2, len(packed) // 2, len(packed) - 1):
            with self.subTest(cut=cut):
                with self.assertRaises(zenk.Error) as caught:
                    zenk.decompress(packed[:cut])
                self.assertIsInstance(caught.exception, ValueError)
                self.assertIn("Packed data ends before", str(caught.exception))
        with self.assertRaises(TypeError):
            zenk.compress("text is not bytes")
        with self.assertRaises(ValueError):
            zenk.compress(b"x", threads=-1)

    def test_bytes_after_the_end_are_ignored(self):
        self.assertEqual(zenk.decompress(bytes.fromhex("FF 01 80 61 00 13 37")), b"a")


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
                # The decoder reads ahead: it may meet the end only at flush.
                self.assertEqual(plain + decompressor.flush(), data)
                self.assertTrue(decompressor.eof)

    def test_decompressor_cut_short_raises_on_flush(self):
        decompressor = zenk.Decompressor()
        decompressor.decompress(zenk.compress(sample(5000))[:-1])
        self.assertFalse(decompressor.eof)
        with self.assertRaises(zenk.Error):
            decompressor.flush()


class Files(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "data.zenk")

    def tearDown(self):
        self.folder.cleanup()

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
        for mode in ("ab", "rw", "rtb"):
            with self.subTest(mode=mode), self.assertRaises(ValueError):
                zenk.open(self.path, mode)
        with zenk.open(self.path, "rb") as plain, self.assertRaises(io.UnsupportedOperation):
            plain.write(b"x")


if __name__ == "__main__":
    unittest.main()
