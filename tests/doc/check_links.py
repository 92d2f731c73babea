#!/usr/bin/env python3
"""Every relative link of the given Markdown files resolves: the file (or
folder) it names exists, and an anchor (#...) names a heading of that page, as
GitHub makes heading anchors. Links inside code are not links.

Usage: check_links.py FILE.md|FOLDER...   (a folder: every *.md in it)"""
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def without_code_blocks(text):
    return re.sub(r"^(```|~~~).*?^\1[^\n]*$", "", text, flags=re.M | re.S)


def without_code(text):
    return re.sub(r"`[^`\n]*`", "", without_code_blocks(text))


def anchors(path):
    """The anchors GitHub gives the headings of a Markdown page."""
    seen = {}
    result = set()
    for line in without_code_blocks(open(path, encoding="utf-8").read()).splitlines():
        match = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(1).replace("`", "").lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    pages = []
    for argument in sys.argv[1:]:
        if os.path.isdir(argument):
            pages += sorted(os.path.join(argument, name) for name in os.listdir(argument) if name.endswith(".md"))
        else:
            pages.append(argument)
    faults = []
    links = 0
    for page in pages:
        for target in LINK.findall(without_code(open(page, encoding="utf-8").read())):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # an address with a scheme: not checked here
            links += 1
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(resolved):
                faults.append(f"{page}: {target}: no {resolved}")
            elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                faults.append(f"{page}: {target}: no heading #{anchor} in {resolved}")
    for fault in faults:
        print(f"link check: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"link check: {links} relative links in {len(pages)} pages resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main())
