# The pictures users attach to assets, and how a report must show them, for the acceptance
# scripts of both builds (run by /usr/bin/python3, which has Debian's PIL and pypng).
#   pictures.py make DIR          writes the pictures and DIR/table.json
#   pictures.py judge PDF EXPECT  checks page 1 of a loss report (EXPECT as in table.json)
#   pictures.py phone FILE        writes a 12-megapixel phone photo
import json, os, re, subprocess, sys, tempfile

import png
from PIL import Image, ImageFilter, ImageOps

# The quarters of an upright test picture: top left, top right, bottom left, bottom right.
QUARTERS = [(230, 30, 30), (30, 200, 40), (30, 40, 220), (240, 220, 30)]


def quarters(w, h):
    img = Image.new("RGB", (w, h))
    for i, c in enumerate(QUARTERS):
        x, y = (i % 2) * w // 2, (i // 2) * h // 2
        img.paste(c, (x, y, x + w // 2, y + h // 2))
    return img


def noisy(w, h):
    """A picture with fine detail everywhere, as photos have, so that a JPEG of it has a photo's
    size (a 12-megapixel one about 3 MB)."""
    noise = Image.effect_noise((w, h), 60).filter(ImageFilter.GaussianBlur(1))
    ramp = Image.linear_gradient("L").resize((w, h))
    return Image.merge("RGB", (noise, ramp, ImageOps.invert(noise)))


def make(d):
    os.makedirs(d, exist_ok=True)
    table = []

    def add(name, file, mime, expect):
        table.append({"name": name, "file": os.path.join(d, file), "mime": mime, "expect": expect})

    # Adobe's CMYK JPEG: full magenta ink; PIL writes it with Adobe's marker and inverted samples.
    Image.new("CMYK", (120, 90), (0, 255, 0, 0)).save(os.path.join(d, "cmyk.jpg"), quality=95)
    add("Adobe CMYK JPEG", "cmyk.jpg", "image/jpeg", {"mean": [255, 0, 255]})

    # 16-bit interlaced PNGs without gamma information: their values are sRGB as in 8-bit ones.
    w, h = 120, 90
    with open(os.path.join(d, "grau16.png"), "wb") as f:
        png.Writer(w, h, greyscale=True, bitdepth=16, interlace=True).write(f, [[0x4040] * w] * h)
    add("16-bit interlaced grey PNG", "grau16.png", "image/png", {"mean": [64, 64, 64]})
    with open(os.path.join(d, "rgb16.png"), "wb") as f:
        png.Writer(w, h, greyscale=False, bitdepth=16, interlace=True).write(f, [[0x2020, 0x8080, 0xE0E0] * w] * h)
    add("16-bit interlaced RGB PNG", "rgb16.png", "image/png", {"mean": [32, 128, 224]})

    # Phone photos held sideways: stored turned, with the Exif orientation that turns them back.
    # PIL's own reading of the orientation must give the upright picture again.
    upright = quarters(160, 120)
    for orientation, turn in ((6, Image.Transpose.ROTATE_90), (8, Image.Transpose.ROTATE_270)):
        exif = Image.Exif()
        exif[0x0112] = orientation
        path = os.path.join(d, "exif%d.jpg" % orientation)
        upright.transpose(turn).save(path, quality=95, exif=exif.tobytes())
        back = ImageOps.exif_transpose(Image.open(path)).convert("RGB")
        assert back.size == upright.size and all(
            abs(a - b) < 12 for a, b in zip(back.getpixel((40, 30)), QUARTERS[0])), "fixture %d" % orientation
        add("Exif orientation %d" % orientation, "exif%d.jpg" % orientation, "image/jpeg", {"quarters": True})

    # A JPEG cut off in a transfer, and one of 9000 x 9000 pixels (over the 64-megapixel limit).
    path = os.path.join(d, "abgeschnitten.jpg")
    noisy(400, 300).save(path, quality=90)
    data = open(path, "rb").read()
    open(path, "wb").write(data[: len(data) * 6 // 10])
    add("cut-off JPEG", "abgeschnitten.jpg", "image/jpeg",
        {"note": "Foto „abgeschnitten.jpg“ nicht eingefügt: Bild nicht lesbar."})
    Image.new("L", (9000, 9000), 128).save(os.path.join(d, "riesig.jpg"), quality=50)
    add("9000 x 9000 JPEG", "riesig.jpg", "image/jpeg",
        {"note": "Foto „riesig.jpg“ nicht eingefügt: Bild zu groß (mehr als 64 Megapixel)."})

    json.dump(table, open(os.path.join(d, "table.json"), "w"), ensure_ascii=False)


def placements(pdf):
    """The image placements of the PDF's page content: (width, height, x, y) in points."""
    data = open(pdf, "rb").read()
    return [tuple(float(v) for v in m.groups())
            for m in re.finditer(rb"q ([\d.]+) 0 0 ([\d.]+) ([\d.]+) ([\d.]+) cm /Im\d+ Do Q", data)]


def render(pdf):
    with tempfile.TemporaryDirectory() as t:
        subprocess.run(["pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-png", pdf, os.path.join(t, "p")], check=True)
        name = [n for n in os.listdir(t) if n.endswith(".png")][0]
        return Image.open(os.path.join(t, name)).convert("RGB")


def mean(img, box):
    part = img.crop(box)
    n = part.width * part.height
    sums = [0, 0, 0]
    for px in part.getdata():
        for k in range(3):
            sums[k] += px[k]
    return [s / n for s in sums]


def judge(pdf, expect):
    expect = json.loads(expect)
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, "-"], check=True, capture_output=True).stdout.decode()
    shown = placements(pdf)
    if "note" in expect:
        flat = " ".join(text.split())
        if expect["note"] not in flat:
            sys.exit("no note %r in: %s" % (expect["note"], flat))
        if shown:
            sys.exit("a picture is drawn: %s" % (shown,))
        return
    if len(shown) != 1:
        sys.exit("%d pictures drawn, want 1" % len(shown))
    w, h, x, y = shown[0]
    page = render(pdf)
    top = page.height - (y + h)  # PDF y counts from the bottom
    left = x
    if "mean" in expect:
        got = mean(page, (int(left) + 3, int(top) + 3, int(left + w) - 3, int(top + h) - 3))
        if any(abs(a - b) > 10 for a, b in zip(got, expect["mean"])):
            sys.exit("mean colour %s, want %s" % ([round(v) for v in got], expect["mean"]))
        return
    if not w > h:
        sys.exit("drawn %g x %g: not upright (landscape)" % (w, h))
    for i, want in enumerate(QUARTERS):
        qx, qy = left + (i % 2) * w / 2, top + (i // 2) * h / 2
        got = mean(page, (int(qx) + 4, int(qy) + 4, int(qx + w / 2) - 4, int(qy + h / 2) - 4))
        if any(abs(a - b) > 14 for a, b in zip(got, want)):
            sys.exit("quarter %d has %s, want %s" % (i, [round(v) for v in got], list(want)))


def phone(path):
    noisy(4000, 3000).save(path, quality=92)


if __name__ == "__main__":
    {"make": make, "judge": judge, "phone": phone}[sys.argv[1]](*sys.argv[2:])
