#!/usr/bin/env python3
"""EXIF fixtures made at test time by outside tools (Pillow makes the JPEG, exiftool writes the
tags), and the readings other tools give of them.

  exif_fixtures.py photo DIR
      Writes the photo-record fixtures into DIR, reads each with Pillow (getexif, the EXIF IFD,
      the numerators and denominators of IFDRational) and with `exiftool -j -n`, and fails when
      the two disagree. Prints, per file, a "file NAME" line and then one line per value:
        raw KEY VALUE...     what the file holds (rationals as "N D", texts in hex of UTF-8)
        stored KEY KIND VAL  the field the photo record must hold (kind 1 int, 2 uint, 5 text
                             in hex), from the rules of the record form; unset keys are absent
        text NAME HEX        the display text expected, in hex of UTF-8 (empty: "-")
      Times are read as local time: run it under the same TZ as the code it checks.
  exif_fixtures.py jpeg OUT ORDER [EXIFTOOL-ARGS...]
      Writes a 640 x 480 JPEG of more than 64 KiB (noise over a ramp) to OUT with Pillow, then writes the imaging fixture's tags with
      exiftool (byte order ORDER, II or MM, on the command that creates the EXIF block): IFD0
      Orientation 6 and IFD1 Orientation 1, a NIKON D70, 1/125 s at f/2.8, ISO 200, -1/3 EV,
      the capture time 2007:03:01 12:34:56.45, the XP comment "Hello caption", Artist "Ann",
      XPAuthor "Bob" and a 160 x 120 thumbnail (saved beside OUT as OUT.thumb.jpg). Extra
      arguments go to the same exiftool command (after the fixture's own, so they override).
"""
import json
import os
import subprocess
import sys
import time

import numpy
from PIL import Image

TAGS_IFD0 = {"Orient": 0x0112, "CamMake": 0x010F, "CamModel": 0x0110, "Artist": 0x013B,
             "Copyright": 0x8298}
TAGS_EXIF = {"OrigDate": 0x9003, "DigiDate": 0x9004, "SubSec": 0x9291, "ExpoTime": 0x829A,
             "FNum": 0x829D, "ExpoProg": 0x8822, "ISO": 0x8827, "ExpoBias": 0x9204,
             "Meter": 0x9207, "Light": 0x9208, "Flash": 0x9209, "Focal": 0x920A,
             "Sensing": 0xA217, "ExpoMode": 0xA402, "WhiteBal": 0xA403}
EXIFTOOL_NAMES = {"Orient": "Orientation", "CamMake": "Make", "CamModel": "Model",
                  "Artist": "Artist", "Copyright": "Copyright", "OrigDate": "DateTimeOriginal",
                  "DigiDate": "CreateDate", "SubSec": "SubSecTimeOriginal",
                  "ExpoTime": "ExposureTime", "FNum": "FNumber", "ExpoProg": "ExposureProgram",
                  "ISO": "ISO", "ExpoBias": "ExposureCompensation", "Meter": "MeteringMode",
                  "Light": "LightSource", "Flash": "Flash", "Focal": "FocalLength",
                  "Sensing": "SensingMethod", "ExpoMode": "ExposureMode",
                  "WhiteBal": "WhiteBalance"}
BYTES = ("Orient", "ExpoProg", "Meter", "Light", "Flash", "Sensing", "ExpoMode", "WhiteBal")
RATIONALS = ("ExpoTime", "FNum", "ExpoBias", "Focal")
TEXTS = ("CamMake", "CamModel", "Artist", "Copyright")
TIMES = ("OrigDate", "DigiDate")

# (file stem, exiftool arguments) of the photo-record fixtures; each is written in both orders.
PHOTO_CASES = [
    ("nikon", ["-Orientation#=6", "-DateTimeOriginal=2007:03:07 12:34:56",
               "-SubSecTimeOriginal=42", "-ExposureTime=1/125", "-FNumber=2.8",
               "-ExposureProgram#=3", "-ISO=400", "-ExposureCompensation=-1/3",
               "-MeteringMode#=5", "-ExifIFD:Flash#=25", "-FocalLength=5.8", "-WhiteBalance#=1",
               "-Make=NIKON CORPORATION", "-Model=NIKON D70", "-Artist=Ann Smith",
               "-Copyright=(c) 2007 Ann Smith"]),
    ("canon", ["-ExposureTime=1/1000000", "-ISO=40000", "-ExposureProgram#=1",
               "-MeteringMode#=255", "-Make=Canon", "-Model=Canon PowerShot A80",
               "-DateTimeOriginal=2007:03:07 23:59:58"]),
    ("iso", ["-ISO=51200", "-Orientation#=8", "-FocalLength=105", "-FNumber=11",
             "-ExposureTime=2.5", "-ExifIFD:Flash#=0", "-MeteringMode#=2", "-WhiteBalance#=0"]),
]


def exiftool(args):
    subprocess.run(["exiftool", "-q", "-q"] + args, check=True, stdout=subprocess.DEVNULL)


def base_jpeg(path, width, height):
    image = Image.new("RGB", (width, height))
    image.putdata([((x * 255) // width, (y * 255) // height, ((x + y) * 7) % 256)
                   for y in range(height) for x in range(width)])
    image.save(path, quality=90)


def pillow_values(path):
    exif = Image.open(path).getexif()
    ifds = {"0": dict(exif), "exif": dict(exif.get_ifd(0x8769))}
    values = {}
    for key, tag in list(TAGS_IFD0.items()) + list(TAGS_EXIF.items()):
        ifd = ifds["0"] if key in TAGS_IFD0 else ifds["exif"]
        if tag not in ifd:
            continue
        v = ifd[tag]
        if key in RATIONALS:
            values[key] = (int(v.numerator), int(v.denominator))
        elif key in TEXTS or key in TIMES or key == "SubSec":
            values[key] = v.rstrip("\0")
        else:
            values[key] = int(v)
    return values


def exiftool_values(paths):
    out = subprocess.run(["exiftool", "-j", "-n", "-G1"] + [
        "-" + name for name in EXIFTOOL_NAMES.values()] + paths,
        check=True, capture_output=True, text=True).stdout
    readings = []
    for found in json.loads(out):
        values = {}
        for key, name in EXIFTOOL_NAMES.items():
            group = "IFD0" if key in TAGS_IFD0 else "ExifIFD"
            v = found.get(group + ":" + name)
            if v is not None:
                values[key] = v
        readings.append(values)
    return readings


def agree(key, pillow, tool):
    if key in RATIONALS:
        n, d = pillow
        return abs(n / d - float(tool)) < 1e-9 * max(1.0, abs(float(tool)))
    if key in TEXTS or key in TIMES or key == "SubSec":
        return str(pillow) == str(tool)
    return int(pillow) == int(tool)


def as_int32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def as_int64(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v & (1 << 63) else v


def cdiv(a, b):
    """C's truncating division."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def cmod(a, b):
    return a - b * cdiv(a, b)


def general(value, digits):
    return "%.*g" % (digits, float(value))


def ratio32(n, d):
    return numpy.float32(n) / numpy.float32(d)


def exposure_time_text(n, d):
    if n == 0 and d == 0:
        return ""
    if d == 0:
        return ""
    if n == 0:
        return "0 sec."
    if n >= d:
        return general(ratio32(n, d), 2) + " sec."
    rounded = cdiv(d, n) + cmod(cdiv(2 * d, n), 2)
    scaled = cdiv(d * 4096, n)
    if scaled != 0 and cdiv((rounded * 4096 - scaled) * 100, scaled) < 11:
        return "1/%d" % rounded
    return general(ratio32(n * 1000, d), 2) + " msec."


PROGRAMS = {1: "Manual", 2: "Normal", 3: "Aperture priority", 4: "Shutter priority",
            5: "Creative", 6: "Action", 7: "Portrait", 8: "Landscape"}
METERING = {1: "Average", 2: "Center weighted average", 3: "Spot", 4: "Multi-spot",
            5: "Multi-segment", 6: "Partial", 255: "Other"}
WHITE = {0: "Auto", 1: "Manual"}
FLASH = {0: "Did not fire", 1: "Fired", 5: "Strobe return light not detected",
         7: "Strobe return light detected", 9: "Fired, compulsory mode",
         13: "Fired, compulsory mode, return light not detected",
         15: "Fired, compulsory mode, return light detected",
         16: "Did not fire, compulsory flash mode", 24: "Did not fire, auto mode",
         25: "Fired, auto mode", 29: "Fired, auto mode, return light not detected",
         31: "Fired, auto mode, return light detected", 32: "No flash function",
         65: "Fired, red-eye reduction mode",
         69: "Fired, red-eye reduction mode, return light not detected",
         71: "Fired, red-eye reduction mode, return light detected",
         73: "Fired, compulsory mode, red-eye reduction mode",
         77: "Fired, compulsory mode, red-eye reduction mode, return light not detected",
         79: "Fired, compulsory mode, red-eye reduction mode, return light detected",
         89: "Fired, auto mode, red-eye reduction mode",
         93: "Fired, auto mode, return light not detected, red-eye reduction mode",
         95: "Fired, auto mode, return light detected, red-eye reduction mode"}
MAKERS = [("CASIO", "Casio"), ("EASTMAN KODAK", "Kodak"), ("FUJIFILM", "Fujifilm"),
          ("KYOCERA", "Kyocera"), ("LEICA", "Leica"), ("MINOLTA", "Minolta"),
          ("Minolta", "Minolta"), ("NIKON", "Nikon"), ("OLYMPUS", "Olympus"),
          ("PENTAX", "Pentax"), ("RICOH", "Ricoh"), ("SAMSUNG", "Samsung"), ("SANYO", "Sanyo"),
          ("SIGMA", "Sigma"), ("SEIKO EPSON", "Epson"), ("SONY", "Sony")]
MODEL_PREFIXES = ["PENTAX ", "Canon ", "KODAK ", "NIKON "]


def expected_texts(stored):
    def rational(key):
        packed = stored.get(key, 0)
        return as_int32(packed), as_int32(packed >> 32)

    texts = {}
    texts["exposureTime"] = exposure_time_text(*rational("ExpoTime"))
    n, d = rational("FNum")
    texts["aperture"] = "f " + general(ratio32(n, d), 2) if n and d else ""
    n, d = rational("Focal")
    texts["focalLength"] = general(ratio32(n, d), 4) + " mm" if n and d else ""
    n, d = rational("ExpoBias")
    texts["exposureBias"] = general(ratio32(n, d), 2) + " EV" if n and d else ""
    iso = stored.get("ISO", 0)
    texts["iso"] = str(iso & 0xFFFF) if iso else ""
    texts["exposureProgram"] = PROGRAMS.get(stored.get("ExpoProg", 254), "")
    texts["metering"] = METERING.get(stored.get("Meter", 254), "")
    texts["flash"] = FLASH.get(stored.get("Flash", 254), "")
    texts["whiteBalance"] = WHITE.get(stored.get("WhiteBal", 254), "")
    make = stored.get("CamMake", "")
    texts["cameraMake"] = next((name for prefix, name in MAKERS if make.startswith(prefix)),
                               make)
    model = stored.get("CamModel", "")
    prefix = next((p for p in MODEL_PREFIXES if model.startswith(p)), "")
    texts["cameraModel"] = model[len(prefix):]
    when = stored.get("OrigDate", 0)
    texts["date"] = time.strftime("%m/%d/%y", time.localtime(when)) if when > 0 else ""
    texts["time"] = time.strftime("%I:%M %p", time.localtime(when)) if when > 0 else ""
    return texts


def stored_values(raw):
    """The photo record's fields for the raw values, by the record form's rules."""
    stored = {}
    for key, v in raw.items():
        if key in RATIONALS:
            n, d = v
            packed = as_int64(((d & 0xFFFFFFFF) << 32) | (n & 0xFFFFFFFF))
            if packed:
                stored[key] = packed
        elif key in TIMES:
            t = int(time.mktime(time.strptime(v, "%Y:%m:%d %H:%M:%S")))
            if t:
                stored[key] = t
        elif key == "SubSec":
            if int(v) & 0xFFFF:
                stored[key] = int(v) & 0xFFFF
        elif key == "ISO":
            iso = v & 0xFFFF
            if iso:
                stored[key] = iso - 0x10000 if iso & 0x8000 else iso
        elif key in BYTES:
            if v & 0xFF != 254:
                stored[key] = v & 0xFF
        elif v:
            stored[key] = v
    return stored


def photo(folder):
    # One exiftool process writes every file (-execute) and one reads them all: its start-up
    # dominates the time.
    names, commands = [], []
    for stem, args in PHOTO_CASES:
        for order in ("II", "MM"):
            name = "%s_%s.jpg" % (stem, order)
            path = os.path.join(folder, name)
            base_jpeg(path, 64, 48)
            names.append(name)
            commands += ["-overwrite_original", "-ExifByteOrder=" + order] + args + [path]
            commands.append("-execute")
    exiftool(commands[:-1])
    readings = exiftool_values([os.path.join(folder, name) for name in names])
    for name, tool in zip(names, readings):
        path = os.path.join(folder, name)
        pillow = pillow_values(path)
        if sorted(pillow) != sorted(tool):
            sys.exit("%s: Pillow reads %s, exiftool %s" % (name, sorted(pillow), sorted(tool)))
        for key in pillow:
            if not agree(key, pillow[key], tool[key]):
                sys.exit("%s: %s is %r to Pillow, %r to exiftool" %
                         (name, key, pillow[key], tool[key]))
        print("file", name)
        for key, v in sorted(pillow.items()):
            if key in RATIONALS:
                print("raw", key, v[0], v[1])
            elif key in TEXTS or key in TIMES or key == "SubSec":
                print("raw", key, v.encode().hex() or "-")
            else:
                print("raw", key, v)
        stored = stored_values(pillow)
        for key, v in sorted(stored.items()):
            if key in TEXTS:
                print("stored", key, 5, v.encode().hex())
            elif key in BYTES or key == "SubSec":
                print("stored", key, 2, v)
            else:
                print("stored", key, 1, v)
        for key, text in sorted(expected_texts(stored).items()):
            print("text", key, text.encode().hex() or "-")


def jpeg(out, order, extra):
    size = (640, 480)
    ramp = Image.linear_gradient("L").resize(size)
    Image.merge("RGB", (Image.effect_noise(size, 50), ramp, Image.effect_noise(size, 20))).save(
        out, quality=92)
    thumb = out + ".thumb.jpg"
    Image.open(out).resize((160, 120)).save(thumb, quality=80)
    exiftool(["-overwrite_original", "-ExifByteOrder=" + order, "-IFD0:Orientation#=6",
              "-IFD1:Orientation#=1", "-Make=NIKON CORPORATION", "-Model=NIKON D70",
              "-ExposureTime=1/125", "-FNumber=2.8", "-ISO=200", "-ExposureCompensation=-1/3",
              "-DateTimeOriginal=2007:03:01 12:34:56", "-SubSecTimeOriginal=45",
              "-XPComment=Hello caption", "-Artist=Ann", "-XPAuthor=Bob",
              "-ThumbnailImage<=" + thumb] + extra + [out])


def main():
    command = sys.argv[1]
    if command == "photo":
        photo(sys.argv[2])
    elif command == "jpeg":
        jpeg(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
