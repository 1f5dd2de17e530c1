#!/usr/bin/env python3
"""Checks that every relative link in README.md and docs/ leads somewhere.

  check_links.py <source root>     every relative link of README.md and docs/**/*.md
  check_links.py --self-test       plants broken links in a scratch tree and expects each found

A link is [text](target) or ![alt](target). Web addresses (a scheme such as https:) are not
fetched. A relative target must name an existing file or folder, relative to the Markdown file
that holds it; a "#anchor" on a Markdown target (or alone, for the same file) must name one of
that file's headings, as GitHub turns headings into anchors. Links inside code spans and fenced
code blocks are not links. Exit status 1 and one line per broken link when any is broken.
"""

import os
import re
import sys
import tempfile

LINK = re.compile(r'!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)')
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')
HEADING = re.compile(r'^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$')
FENCE = re.compile(r'^ {0,3}(```|~~~)')


def prose_lines(text, blank_code_spans=True):
    """The lines of a Markdown text outside fenced code, with code spans blanked out unless
    asked to keep them (a heading's code span is part of its anchor)."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, (re.sub(r'`+[^`]*`+', lambda m: ' ' * len(m.group(0)), line)
                           if blank_code_spans else line)


def anchor_of(heading):
    """GitHub's anchor of a heading: lower case, punctuation dropped, spaces as hyphens."""
    text = re.sub(r'`([^`]*)`', r'\1', heading).strip().lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors_in(path):
    anchors, seen = set(), {}
    with open(path, encoding='utf-8') as f:
        for _, line in prose_lines(f.read(), blank_code_spans=False):
            m = HEADING.match(line)
            if m:
                base = anchor_of(m.group(2))
                count = seen.get(base, 0)
                seen[base] = count + 1
                anchors.add(base if count == 0 else '%s-%d' % (base, count))
    return anchors


def broken_links(markdown_path):
    """(line, target, reason) for each broken relative link of one file."""
    problems = []
    folder = os.path.dirname(markdown_path)
    with open(markdown_path, encoding='utf-8') as f:
        text = f.read()
    for number, line in prose_lines(text):
        for m in LINK.finditer(line):
            target = m.group(1)
            if SCHEME.match(target):
                continue
            path, _, anchor = target.partition('#')
            resolved = os.path.normpath(os.path.join(folder, path)) if path else markdown_path
            if not os.path.exists(resolved):
                problems.append((number, target, 'no such file'))
            elif anchor and resolved.endswith('.md') and anchor not in anchors_in(resolved):
                problems.append((number, target, 'no such heading'))
    return problems


def markdown_files(root):
    readme = os.path.join(root, 'README.md')
    files = [readme] if os.path.exists(readme) else []
    for folder, _, names in os.walk(os.path.join(root, 'docs')):
        files += [os.path.join(folder, n) for n in sorted(names) if n.endswith('.md')]
    return files


def check(root):
    count = 0
    for path in markdown_files(root):
        for number, target, reason in broken_links(path):
            print('%s:%d: %s (%s)' % (os.path.relpath(path, root), number, target, reason))
            count += 1
    return count


def self_test():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, 'docs', 'images'))
        open(os.path.join(root, 'docs', 'images', 'editor.png'), 'wb').close()
        with open(os.path.join(root, 'docs', 'testing.md'), 'w') as f:
            f.write('# Testing\n\n## The web double\n\n## The battery (`tests/host/`, `tw_tests_host`)\n\n'
                    'Back to [the start](../README.md#tw-compressor).\n')
        with open(os.path.join(root, 'README.md'), 'w') as f:
            f.write('# TW Compressor\n\n## Using it in a DAW\n\n'
                    '![editor](docs/images/editor.png) [tests](docs/testing.md#the-web-double)\n'
                    '[battery](docs/testing.md#the-battery-testshost-tw_tests_host)\n'
                    '[host](https://example.com/x) [here](#using-it-in-a-daw) `[code](nowhere.md)`\n'
                    '```\n[fenced](nowhere.md)\n```\n')
        if check(root) != 0:
            print('self-test: a tree without broken links was reported')
            return 1

        planted = ['[gone](docs/performance.md)', '![gone](docs/images/missing.png)',
                   '[bad anchor](docs/testing.md#the-double)', '[bad local anchor](#nowhere)']
        with open(os.path.join(root, 'README.md'), 'a') as f:
            f.write('\n'.join(planted) + '\n')
        found = check(root)
        if found != len(planted):
            print('self-test: %d broken links planted, %d found' % (len(planted), found))
            return 1
    print('self-test: every planted broken link was found')
    return 0


if __name__ == '__main__':
    if len(sys.argv) == 2 and sys.argv[1] == '--self-test':
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    broken = check(os.path.abspath(sys.argv[1]))
    if broken == 0:
        print('every relative link of README.md and docs/ resolves')
    sys.exit(1 if broken else 0)
