"""PNG in the explorer: S with a .png name writes an indexed PNG that
carries the parameters, O opens it (also alone, without its parameter
file), and a PNG it cannot show alerts and keeps the picture."""

import os
import struct
import subprocess
import zlib

from kelvo_e2e import ITAB, Session, expect_picture, expect_render, run_tests, wait_until
from test_file_commands import DEFAULT_VIEW_LINE, open_line, save_as
from test_files import PRX_FIELDS, status_view_line


def png_chunks(path):
    """(type, data) of every chunk of a PNG file."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "%s is no PNG" % path
    at, chunks = 8, []
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        chunks.append((data[at + 4:at + 8], data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def unfiltered_rows(raw, rowbytes, bpp):
    """The scan lines of inflated PNG image data, every filter undone."""
    rows, prev, at = [], bytearray(rowbytes), 0
    while at < len(raw):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + rowbytes])
        assert kind <= 4 and len(line) == rowbytes, "bad scan line at %d" % at
        for i in range(rowbytes):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev, at = line, at + 1 + rowbytes
    return rows


def indexed_png_as_rgb(path):
    """An indexed 8-bit PNG's colours, decoded here with zlib alone: the
    IDAT chunks together are one zlib stream (its adler32 checked)."""
    chunks = png_chunks(path)
    head = dict(chunks)[b"IHDR"]
    width, height = struct.unpack(">II", head[:8])
    inflate = zlib.decompressobj()
    raw = inflate.decompress(b"".join(d for t, d in chunks if t == b"IDAT"))
    assert inflate.eof and not inflate.unused_data, "the image data is not one whole zlib stream"
    rows = unfiltered_rows(raw, width, 1)
    assert len(rows) == height
    plte = dict(chunks)[b"PLTE"]
    return b"".join(plte[3 * i:3 * i + 3] for row in rows for i in row)


def values_of(text):
    """The parameter values of a parameter text, by line position."""
    values = {}
    for field, line in zip(PRX_FIELDS, text.split("\n")):
        if field:
            name, kind = field
            values[name] = kind(line.split("=", 1)[1])
    return values


def zoom_and_render(s):
    """A zoom into the right half of the frame, rendered."""
    s.drag(400, 240, 440, 240)
    s.button(3)
    s.wait_complete()
    s.park_pointer()


def open_file(s, name):
    s.focus()
    s.key("o")
    s.wait_file_selector()
    s.type_text(name)
    s.key("Return")


def test_save_as_png_then_open_it():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        png = os.path.join(s.workdir, "PIC.png")
        prx = os.path.join(s.workdir, "PIC.prx")
        save_as(s, "PIC.png")
        wait_until(lambda: os.path.exists(prx) and open(prx).read().count("\n") == 30 and
                   any(t == b"IEND" for t, _ in png_chunks(png)), 10, "PIC.png and PIC.prx")
        chunks = dict(png_chunks(png))
        assert chunks[b"IHDR"][9] == 3, "not an indexed PNG"
        assert len(chunks[b"PLTE"]) == 768
        keyword, text = chunks[b"tEXt"].split(b"\0", 1)
        assert keyword == b"kelvo-parameters"
        assert text.decode() == open(prx).read()
        saved = expect_picture(png)
        assert (saved.width, saved.height) == (320, 240)
        # ImageMagick decodes the same colours as zlib and the PNG rules.
        magick = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
        assert magick == indexed_png_as_rgb(png), "ImageMagick reads other colours"
        s.assert_frame(saved, "saved-png")
        s.wait_text(ITAB, 60, open_line(os.path.realpath(png)))

        zoom_and_render(s)
        assert not s.text_at(ITAB, 15, DEFAULT_VIEW_LINE), "the zoom did not change the view"
        open_file(s, "PIC.png")
        s.wait_text(ITAB, 15, DEFAULT_VIEW_LINE)
        s.park_pointer()
        wait_until(lambda: s.frame().differences(saved) == 0, 10, "the PNG in the frame")
        s.wait_text(ITAB, 60, open_line(os.path.realpath(png)))


def test_png_alone_brings_its_parameters():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        zoom_and_render(s)
        png = os.path.join(s.workdir, "ALONE.png")
        prx = os.path.join(s.workdir, "ALONE.prx")
        save_as(s, "ALONE.png")
        wait_until(lambda: os.path.exists(prx) and open(prx).read().count("\n") == 30 and
                   any(t == b"IEND" for t, _ in png_chunks(png)), 10, "ALONE.png")
        zoomed = values_of(open(prx).read())
        os.remove(prx)
        saved = expect_picture(png)
        # Back to the start-up view, then the picture alone.
        s.focus()
        s.key("r")
        s.wait_complete()
        s.park_pointer()
        assert s.text_at(ITAB, 15, DEFAULT_VIEW_LINE)
        open_file(s, "ALONE.png")
        s.wait_text(ITAB, 15, status_view_line(zoomed))
        s.park_pointer()
        wait_until(lambda: s.frame().differences(saved) == 0, 10, "the PNG in the frame")
        # The next render recomputes the zoomed view from the text inside.
        s.focus()
        s.key("1")  # the same 320 by 240 bitmap, rendered again
        s.wait_complete()
        settings = dict(zoomed, jul_save=zoomed["jul"])
        s.assert_frame(expect_render(**settings), "render-from-png-text")

        # Without the text and without a parameter file: the alert names the
        # picture opened (no ".pcx" that does not exist) and the reason.
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        bare = os.path.join(s.workdir, "BARE.png")
        with open(bare, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"".join(chunk(t, d) for t, d in png_chunks(png) if t != b"tEXt"))
        open_file(s, "BARE.png")
        real = os.path.realpath(bare)
        s.wait_alert("Error, opening parameter file: '%s.prx'" % real[:-4])
        s.park_pointer()
        shot = s.screenshot()
        assert s.alert_shown("pcx_name = '%s'" % real, shot)
        assert s.alert_shown("No such file or directory", shot)
        s.answer_alert("No such file or directory")


def test_truecolour_png_alerts_and_keeps_the_picture_and_pcx_still_opens():
    with Session() as s:
        s.accept_mode()
        s.wait_complete()
        rows = b"".join(b"\0" + bytes([200, 30, 30]) * 8 for _ in range(6))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        with open(os.path.join(s.workdir, "rgb.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 6, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
        open_file(s, "rgb.png")
        path = os.path.realpath(os.path.join(s.workdir, "rgb.png"))
        s.wait_alert("Error reading PCX file '%s'" % path)
        s.park_pointer()
        assert s.alert_shown("not an indexed (palette) PNG")
        s.answer_alert("Error reading PCX file '%s'" % path)
        s.park_pointer()
        shot = s.screenshot()
        s.assert_frame(expect_render(), "after-truecolour-open", shot)
        assert s.text_at(ITAB, 15, DEFAULT_VIEW_LINE, shot)

        # The selector lists pictures of both kinds; a name typed without an
        # extension still opens the PCX of that name.
        save_as(s, "PIC")
        pcx = os.path.join(s.workdir, "PIC.pcx")
        wait_until(lambda: os.path.exists(os.path.join(s.workdir, "PIC.prx")), 10, "PIC.pcx")
        zoom_and_render(s)
        open_file(s, "PIC")
        s.wait_text(ITAB, 15, DEFAULT_VIEW_LINE)
        s.wait_text(ITAB, 60, open_line(os.path.realpath(pcx)))


if __name__ == "__main__":
    run_tests([test_save_as_png_then_open_it,
               test_png_alone_brings_its_parameters,
               test_truecolour_png_alerts_and_keeps_the_picture_and_pcx_still_opens])
