#!/usr/bin/env python3
"""The man page against the built program's help: the same commands, and for
each command the same options, so that neither can change without the other.

Usage: check_man_page.py ZTRX MAN_PAGE

Read from `ZTRX --help`: the commands (the "commands:" list) and the options of
ztrx itself (those of its usage lines, and --help). Read from each
`ZTRX COMMAND --help`: the options of its usage line and of its option list
(--help there is the one of ztrx itself).
Read from the man page: one SYNOPSIS line per command, one `.SS ztrx COMMAND`
section per command whose `.TP` items name its options, and the `.TP` items of
the OPTIONS section for ztrx itself."""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*)")


def run_help(ztrx, *args):
    done = subprocess.run([ztrx, *args, "--help"], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"man page check: {' '.join(['ztrx', *args, '--help'])} exited with {done.returncode}")
    return done.stdout


def help_commands_and_options(ztrx):
    text = run_help(ztrx)
    commands = {}
    in_commands = False
    top_options = {"--help"}
    for line in text.splitlines():
        if line.startswith("usage:") or (line.startswith("       ztrx") and not in_commands):
            top_options |= {o for o in OPTION.findall(line) if o != "--help"}
        if line == "commands:":
            in_commands = True
            continue
        if in_commands:
            match = re.match(r"^  ([a-z]+)( |$)", line)
            if match:
                commands[match.group(1)] = None
            elif not line.startswith("      "):
                in_commands = False
    for command in commands:
        text = run_help(ztrx, command)
        lines = text.splitlines()
        usage = OPTION.findall(lines[0]) if lines and lines[0].startswith("usage:") else []
        listed = {m.group(1) for m in (re.match(r"^  (--?[a-z][a-z0-9-]*)", line) for line in lines) if m}
        if "--help" not in listed:
            sys.exit(f"man page check: ztrx {command} --help does not list --help")
        # --help is one option of ztrx itself, described once under OPTIONS.
        commands[command] = {"usage": set(usage), "listed": listed - {"--help"}}
    return top_options, commands


def unescape(line):
    line = re.sub(r"\\f[BIRP]", "", line)
    return line.replace("\\-", "-").replace('"', "")


def man_commands_and_options(path):
    lines = [unescape(line) for line in open(path, encoding="utf-8").read().splitlines()]
    synopsis = {}
    sections = {}
    top_items = set()
    section = None
    for index, line in enumerate(lines):
        if line.startswith(".SH"):
            section = ("SH", line[3:].strip())
            continue
        if line.startswith(".SS"):
            match = re.match(r"^\.SS ztrx ([a-z]+)$", line.strip())
            section = ("SS", match.group(1)) if match else ("SS", line[3:].strip())
            if match:
                sections[match.group(1)] = set()
            continue
        if section == ("SH", "SYNOPSIS") and line.startswith(".B ztrx "):
            words = line[len(".B ztrx "):].split()
            rest = lines[index + 1] if index + 1 < len(lines) and not lines[index + 1].startswith(".") else ""
            if words and not words[0].startswith("-"):
                synopsis[words[0]] = set(OPTION.findall(" ".join(words[1:]) + " " + rest))
            continue
        if line.startswith(".TP") and index + 1 < len(lines):
            item = set(OPTION.findall(lines[index + 1]))
            if section and section[0] == "SS" and section[1] in sections:
                sections[section[1]] |= item
            elif section == ("SH", "OPTIONS"):
                top_items |= item
    return synopsis, sections, top_items


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    ztrx, man_page = sys.argv[1], sys.argv[2]
    top_options, commands = help_commands_and_options(ztrx)
    synopsis, sections, top_items = man_commands_and_options(man_page)
    faults = []

    def compare(what, in_help, in_man):
        for name in sorted(in_help - in_man):
            faults.append(f"{what}: {name} is in --help but not in the man page")
        for name in sorted(in_man - in_help):
            faults.append(f"{what}: {name} is in the man page but not in --help")

    if not commands:
        faults.append("ztrx --help lists no command")
    compare("commands (SYNOPSIS)", set(commands), set(synopsis))
    compare("commands (.SS ztrx COMMAND sections)", set(commands), set(sections))
    compare("options of ztrx itself (OPTIONS)", top_options, top_items)
    for command, options in commands.items():
        compare(f"ztrx {command} (its section)", options["listed"], sections.get(command, set()))
        if command in synopsis:
            compare(f"ztrx {command} (SYNOPSIS against the usage line)", options["usage"], synopsis[command])
    for fault in faults:
        print(f"man page check: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"man page check: {len(commands)} commands, "
          f"{sum(len(o['listed']) for o in commands.values())} command options, "
          f"{len(top_options)} options of ztrx itself: the man page and --help agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
