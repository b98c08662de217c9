#!/usr/bin/env python3
"""Writes the glyph ranges the launcher's font atlas is built with: Basic
Latin and Latin-1, and every other code point a string literal of the given
sources spells (directly in UTF-8 or through \\x, octal or \\u escapes).

usage: ui_glyphs.py OUT.h SOURCE...
"""
import re
import sys

LITERAL = re.compile(r'(?<![A-Za-z0-9_\'])(?:u8)?"((?:[^"\\\n]|\\.)*)"')


def literal_bytes(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out += c.encode('utf-8')
            i += 1
            continue
        e = body[i + 1] if i + 1 < len(body) else ''
        if e == 'x':
            m = re.match(r'[0-9A-Fa-f]+', body[i + 2:])
            digits = m.group(0) if m else ''
            out.append(int(digits, 16) & 0xFF if digits else 0)
            i += 2 + len(digits)
        elif e in '01234567':
            m = re.match(r'[0-7]{1,3}', body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        elif e in 'uU':
            n = 4 if e == 'u' else 8
            out += chr(int(body[i + 2:i + 2 + n], 16)).encode('utf-8')
            i += 2 + n
        else:
            out += {'n': b'\n', 't': b'\t', 'r': b'\r', '0': b'\0'}.get(e, e.encode('utf-8'))
            i += 2
    return bytes(out)


def code_points(paths):
    found = set()
    for path in paths:
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        # Comments carry no text the window draws.
        text = re.sub(r'//[^\n]*', '', text)
        text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
        for m in LITERAL.finditer(text):
            for ch in literal_bytes(m.group(1)).decode('utf-8', errors='ignore'):
                # Above the 16-bit plane the atlas has no glyphs; the
                # emoji sheet draws those.
                if 0xFF < ord(ch) <= 0xFFFF:
                    found.add(ord(ch))
    return sorted(found)


def main():
    out, sources = sys.argv[1], sys.argv[2:]
    points = code_points(sources)
    ranges = [(0x20, 0xFF)]
    for p in points:
        if p == ranges[-1][1] + 1:
            ranges[-1] = (ranges[-1][0], p)
        else:
            ranges.append((p, p))
    lines = ['// Written by tools/ui_glyphs.py from the launcher\'s and the menus\' strings.',
             '#pragma once', '', '#include <imgui.h>', '',
             '// Pairs of first and last code point, ended by 0.',
             'inline const ImWchar kUiGlyphRanges[] = {']
    lines += ['    0x%04X, 0x%04X,' % r for r in ranges]
    lines += ['    0,', '};', '',
              '// The code points above Latin-1 the strings use, for the atlas check.',
              'inline const ImWchar kUiExtraCodePoints[] = {']
    lines += ['    0x%04X,' % p for p in points]
    lines += ['    0,', '};', '']
    text = '\n'.join(lines)
    try:
        with open(out, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
