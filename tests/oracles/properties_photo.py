#!/usr/bin/python3
"""The photo properties pane's markup, built from its fixed literals and exiftool's reading.

Usage: properties_photo.py single JSON_FILE | summary JSON_FILE

single: {"file": path of the JPEG (exiftool reads its EXIF; absent or null: no EXIF),
"import_path": str, "width": int, "height": int, "rotation": int, "size": int (bytes),
"group": bool, "added_by": str}. The field values are made here from the record's facts and
exiftool's numbers by the display rules (file name after the last slash or backslash; "W X H",
swapped for odd quarter turns; sizes in KB below 1 MiB, else MB with 3 significant digits;
EXIF rationals in %g with the stated digits; the fixed tables for the codes used).
summary: {"count": int, "backed": int, "total_kb": int}.
Output on stdout (UTF-8, no newline): the markup. Values from the store are escaped (& < > ").
Dates are formatted in UTC (the test runs with TZ=UTC).
"""
import json
import subprocess
import sys
import time

F1 = '<font size="90%" face="Verdana">'
F2 = '<font size="100%" color = "#444444" face="Verdana">'
END = '</font>'
BR2 = '<br><br>'
ADDED = '<b>Added by: </b>'
OPEN = '<br>('
CLOSE = ')<br><br>'

LABELS = ['Filename: ', 'Original size: ', 'File Size: ', 'Date: ', 'Time: ', 'Camera Make: ',
          'Camera Model: ', 'Exposure Time: ', 'Aperture: ', 'Focal Length: ', 'Iso Speed: ',
          'Flash: ', 'Exposure Bias: ', 'Exposure Program: ', 'Metering: ', 'White Balance: ']

PROGRAMS = {1: 'Manual', 2: 'Normal', 3: 'Aperture priority', 4: 'Shutter priority'}
METERING = {1: 'Average', 2: 'Center weighted average', 3: 'Spot', 5: 'Multi-segment'}
WHITE_BALANCE = {0: 'Auto', 1: 'Manual'}
FLASH = {0: 'Did not fire', 1: 'Fired', 16: 'Did not fire, compulsory flash mode'}


def escape(text):
    return (text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
            .replace('"', '&quot;'))


def general(value, digits):
    return '%.*g' % (digits, value)


def file_size(size):
    if size == 0:
        return 'unknown'
    if size < 1024 * 1024:
        return '%d KB' % (size // 1024)
    return general(size / (1024.0 * 1024.0), 3) + ' MB'


def exif_values(path):
    out = subprocess.run(['exiftool', '-j', '-n', '-DateTimeOriginal', '-Make', '-Model',
                          '-ExposureTime', '-FNumber', '-FocalLength', '-ISO', '-Flash',
                          '-ExposureCompensation', '-ExposureProgram', '-MeteringMode',
                          '-WhiteBalance', path], check=True, capture_output=True, text=True)
    tags = json.loads(out.stdout)[0]
    values = [''] * 13
    stamp = time.strptime(tags['DateTimeOriginal'], '%Y:%m:%d %H:%M:%S')
    values[0] = time.strftime('%m/%d/%y', stamp)
    values[1] = time.strftime('%I:%M %p', stamp)
    values[2] = tags['Make']
    values[3] = tags['Model']
    exposure = float(tags['ExposureTime'])
    values[4] = '1/%d' % round(1 / exposure) if exposure < 1 else general(exposure, 2) + ' sec.'
    values[5] = 'f ' + general(float(tags['FNumber']), 2)
    values[6] = general(float(tags['FocalLength']), 4) + ' mm'
    values[7] = str(int(tags['ISO']))
    values[8] = FLASH[int(tags['Flash'])]
    values[9] = general(float(tags['ExposureCompensation']), 2) + ' EV'
    values[10] = PROGRAMS[int(tags['ExposureProgram'])]
    values[11] = METERING[int(tags['MeteringMode'])]
    values[12] = WHITE_BALANCE[int(tags['WhiteBalance'])]
    return values


def single(facts):
    name = facts['import_path'].replace('\\', '/').rsplit('/', 1)[-1] or 'unknown'
    width, height = facts['width'], facts['height']
    if facts['rotation'] % 2 == 1:
        width, height = height, width
    values = [name, '%d X %d' % (width, height), file_size(facts['size'])]
    values += exif_values(facts['file']) if facts.get('file') else [''] * 13
    markup = F1
    if facts.get('group'):
        markup += F2 + ADDED + END + escape(facts['added_by']) + BR2
    for label, value in zip(LABELS, values):
        markup += F2 + label + END + escape(value) + BR2
    return markup + END


def summary(facts):
    total = facts['total_kb']
    size = ('%d KB' % total) if total < 1024 else general(total / 1024.0, 3) + ' MB'
    return (F1 + '<b>Photos selected:</b> ' + str(facts['count']) + OPEN + str(facts['backed']) +
            ' backed up online' + CLOSE + '<b>Total file size:</b> ' + size + END)


def main():
    with open(sys.argv[2], encoding='utf-8') as f:
        facts = json.load(f)
    markup = single(facts) if sys.argv[1] == 'single' else summary(facts)
    sys.stdout.buffer.write(markup.encode('utf-8'))


if __name__ == '__main__':
    main()
