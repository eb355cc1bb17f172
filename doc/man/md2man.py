#!/usr/bin/env python3
"""Turns a section of a Markdown page into a manual page, so that the page
and doc/ say the same from one text.

    md2man.py PAGE.md HEADING NAME SECTION VERSION SUMMARY > NAME.SECTION

From the line "## HEADING" up to the next heading of that level: "###"
headings become sub-sections, paragraphs and list items stay text, fenced
blocks are shown as they stand, and a table becomes one tagged paragraph
a row (its first cell the tag, the other cells under their column names).
"""
import re
import sys


def inline(text):
    text = text.replace('\\', '\\e')
    text = re.sub(r'\[([^\]]+)\]\([^)]+\)', r'\1', text)
    text = re.sub(r'`([^`]+)`', r'\\fB\1\\fR', text)
    text = re.sub(r'\*\*([^*]+)\*\*', r'\\fB\1\\fR', text)
    return text


def line_out(text):
    """A text line as roff takes it: no leading dot or quote."""
    return '\\&' + text if text[:1] in ('.', "'") else text


def cells(row):
    return [c.strip() for c in row.strip().strip('|').split('|')]


def main():
    path, heading, name, section, version, summary = sys.argv[1:7]
    lines = open(path, encoding='utf-8').read().splitlines()
    start = lines.index('## ' + heading) + 1
    end = next((i for i in range(start, len(lines)) if re.match(r'^##? ', lines[i])), len(lines))
    body = lines[start:end]
    out = ['.TH %s %s "" "strand %s" "File formats"' % (name.upper(), section, version),
           '.SH NAME', '%s \\- %s' % (name, summary), '.SH DESCRIPTION']
    i = 0
    while i < len(body):
        line = body[i]
        if line.startswith('```'):
            i += 1
            out += ['.PP', '.RS 4', '.nf']
            while i < len(body) and not body[i].startswith('```'):
                out.append(line_out(body[i].replace('\\', '\\e')))
                i += 1
            out += ['.fi', '.RE']
        elif line.startswith('#'):
            out.append('.SS ' + inline(line.lstrip('#').strip()))
        elif line.startswith('|'):
            head = cells(line)
            i += 2  # the header and the |---| row
            while i < len(body) and body[i].startswith('|'):
                row = cells(body[i])
                out += ['.TP', line_out(inline(row[0]))]
                for title, cell in zip(head[1:], row[1:]):
                    out.append(line_out(inline('%s: %s' % (title, cell))))
                    out.append('.br')
                i += 1
            continue
        elif line.strip().startswith('<!--'):
            pass
        elif not line.strip():
            out.append('.PP')
        else:
            # a paragraph or a list item with its following lines, as one text
            # (a code span may run over a line's end)
            item = line.startswith('- ')
            text = [line[2:] if item else line.strip()]
            while (i + 1 < len(body) and body[i + 1].strip()
                   and not re.match(r'^(- |#|\||```|\s*<!--)', body[i + 1])):
                i += 1
                text.append(body[i].strip())
            if item:
                out.append('.IP \\(bu 2')
            out.append(line_out(inline(' '.join(text))))
        i += 1
    out += ['.SH SEE ALSO', '.BR tennick (1),', '.BR orvalen (1),', '.BR marlo (1)']
    # no empty paragraphs one after the other
    text = '\n'.join(out) + '\n'
    text = re.sub(r'(\.PP\n)+', '.PP\n', text)
    sys.stdout.write(text)


if __name__ == '__main__':
    main()
