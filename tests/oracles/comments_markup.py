#!/usr/bin/python3
"""The comments pane's markup for a photo, built from the piece table alone.

Input: a JSON file {"comments": [{"author": str, "text": str, "time": int (Unix seconds),
"deletable": bool}, ...]}. Output on stdout (UTF-8, no newline added): the markup the pane hands
to its HTML static. Texts from the store are escaped (& < > "); dates come from the system's
`date` in the C locale and UTC, the way the pane formats them when the test runs with TZ=UTC.
"""
import json
import os
import subprocess
import sys

AUTHOR = '<font size="90%" color = "#0099cc" face="Verdana">'
B = '<b>'
EB = '</b>'
TEXTFONT = '</font><font size="90%" color = "#000000" face="Verdana">'
SAYS_END = ':<br><font size="30%"> </font><br>'
TEXT_END = '<br><font size="20%"> </font><br>'
DATEFONT = '</font><font size="85%" color = "#777777" face="Verdana">'
LINK1 = ' [<b><a msg="'
LINK2 = '">X</a></b>]'
END = '</font>'
BR2 = '<br><br>'
SAYS = 'says'
POSTED = 'Posted'


def escape(text):
    return (text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
            .replace('"', '&quot;'))


def comment_date(seconds):
    env = dict(os.environ, LC_ALL='C', TZ='UTC')
    out = subprocess.run(['date', '-d', '@%d' % seconds, '+%B %-d, %Y'], env=env,
                         capture_output=True, text=True, check=True)
    return out.stdout.strip()


def markup(comments):
    parts = []
    for i, c in enumerate(comments):
        parts += [AUTHOR, B, escape(c['author']), EB, TEXTFONT, ' ', SAYS, SAYS_END,
                  escape(c['text']), TEXT_END, DATEFONT, POSTED, ': ',
                  escape(comment_date(c['time']))]
        if c.get('deletable'):
            parts += [LINK1, str(i), LINK2]
        parts += [END, BR2]
    return ''.join(parts)


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        case = json.load(f)
    sys.stdout.buffer.write(markup(case['comments']).encode('utf-8'))


if __name__ == '__main__':
    main()
